/*
 * Compiles a pattern once and runs it over UTF-8 text with ICU. Searches open the text as a UText,
 * which lets ICU work on the bytes in place and report byte offsets, and currentMatch() copies
 * those offsets into a Match. Replacement instead goes through a UTF-16 copy, since it returns new
 * text and no positions. Each call creates its own matcher from the compiled pattern, so searches
 * share no search state.
 */
#include "core/text/regex.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <stdexcept>

namespace tavimond::text {
namespace {

struct UTextCloser {
  void operator()(UText* t) const { utext_close(t); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

// The UText refers to the caller's bytes without copying them, so they must stay alive and
// unchanged while it is open.
UTextPtr openUtf8(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UText* t = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("cannot open text for ICU");
  return UTextPtr(t);
}

uint32_t icuFlags(unsigned flags) {
  uint32_t f = 0;
  if (flags & Regex::kCaseInsensitive) f |= UREGEX_CASE_INSENSITIVE;
  if (flags & Regex::kDotMatchesLineSeparators) f |= UREGEX_DOTALL;
  if (flags & Regex::kAnchorsMatchLines) f |= UREGEX_MULTILINE;
  if (flags & Regex::kAllowCommentsAndWhitespace) f |= UREGEX_COMMENTS;
  return f;
}

// Copies the groups of the matcher's current match; offsets are native (UTF-8 byte) indexes.
Regex::Match currentMatch(icu::RegexMatcher& matcher, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  Regex::Match m;
  // A view, not a copy: group() may be called only while the searched text still exists.
  m.text = text;
  const int32_t groupCount = matcher.groupCount();
  m.groups.resize(static_cast<std::size_t>(groupCount) + 1);
  for (int32_t g = 0; g <= groupCount; ++g) {
    int64_t b = matcher.start64(g, status);
    int64_t e = matcher.end64(g, status);
    // A group that took no part in the match reports -1 and stays unmatched. For "(a)|(b)" on "b",
    // group 1 is unmatched and group 2 spans 0 to 1.
    if (U_SUCCESS(status) && b >= 0 && e >= 0) {
      m.groups[static_cast<std::size_t>(g)] = {static_cast<std::size_t>(b), static_cast<std::size_t>(e),
                                               true};
    }
  }
  return m;
}

}  // namespace

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

std::string Regex::Match::group(std::size_t index) const {
  // An unmatched group and an index past the last group both read as empty text; check `matched`
  // to tell them from a group that matched nothing.
  if (index >= groups.size() || !groups[index].matched) return {};
  return std::string(text.substr(groups[index].begin, groups[index].end - groups[index].begin));
}

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  UTextPtr source = openUtf8(pattern);
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  impl_->pattern.reset(icu::RegexPattern::compile(source.get(), icuFlags(flags), parseError, status));
  if (U_FAILURE(status) || !impl_->pattern) {
    throw std::invalid_argument("invalid regular expression: " + std::string(pattern));
  }
}

// Defaulted here rather than in the header because unique_ptr needs the complete Impl to destroy
// it. A moved-from Regex has no Impl and must be assigned to before it is used again.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<Regex::Match> Regex::allMatches(std::string_view text) const {
  std::vector<Match> out;
  UTextPtr input = openUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(status));
  if (U_FAILURE(status)) throw std::runtime_error("cannot create ICU matcher");
  matcher->reset(input.get());
  while (matcher->find(status) && U_SUCCESS(status)) out.push_back(currentMatch(*matcher, text));
  return out;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text, std::size_t from) const {
  UTextPtr input = openUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(status));
  if (U_FAILURE(status)) throw std::runtime_error("cannot create ICU matcher");
  matcher->reset(input.get());
  // The search starts at byte `from`, but the text before it stays visible: look-behind can see
  // it, and "^" does not match at `from` merely because the search begins there. An offset outside
  // the text is an ICU error and gives no match.
  if (!matcher->find(static_cast<int64_t>(from), status) || U_FAILURE(status)) return std::nullopt;
  return currentMatch(*matcher, text);
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // "$" and backslash are special in the replacement, so literal ones need a backslash in front. A
  // "$" that names no existing group makes ICU fail, which ends in the exception below.
  icu::UnicodeString with = icu::UnicodeString::fromUTF8(
      icu::StringPiece(replacement.data(), static_cast<int32_t>(replacement.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) throw std::runtime_error("cannot create ICU matcher");
  icu::UnicodeString result = matcher->replaceAll(with, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU replacement failed");
  std::string out;
  result.toUTF8String(out);
  return out;
}

}  // namespace tavimond::text
