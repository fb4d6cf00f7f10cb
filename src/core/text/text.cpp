/*
 * Decodes, normalizes, changes case, folds and splits UTF-8 text, passing through UTF-32 scalars
 * or ICU's UTF-16 strings and back. Ill-formed bytes become U+FFFD on the way, so text that was
 * converted comes back well-formed. Splitting into characters rests on ICU's break iterator over
 * the original bytes, which makes its positions usable directly with substr(). Folding chains the
 * other steps: case folding, decomposition, dropping marks, composing again. The functions keep no
 * state of their own between calls.
 */
#include "core/text/text.hpp"

#include "core/text/ascii.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tavimond::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ICU owns these shared instances, so a reference is handed out and nothing may delete it.
const icu::Normalizer2& normalizer(bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || n == nullptr) throw std::runtime_error("ICU normalizer data is missing");
  return *n;
}

std::string normalized(std::string_view text, bool compose) {
  const icu::Normalizer2& n = normalizer(compose);
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  // Text already in the wanted form skips normalization but is still written back from UTF-16, so
  // ill-formed bytes are replaced on this path too.
  if (n.isNormalized(source, status) && U_SUCCESS(status)) {
    std::string out;
    source.toUTF8String(out);
    return out;
  }
  status = U_ZERO_ERROR;
  icu::UnicodeString result = n.normalize(source, status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
  std::string out;
  result.toUTF8String(out);
  return out;
}

struct BreakIteratorDeleter {
  void operator()(icu::BreakIterator* b) const { delete b; }
};

// A character break iterator over UTF-8 text; the offsets it reports are byte offsets.
class CharacterWalker {
 public:
  // The text is only referenced, so it must outlive the walker.
  explicit CharacterWalker(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_ = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator_) {
      // The destructor does not run when a constructor throws, so the UText has to be closed here.
      utext_close(utext_);
      throw std::runtime_error("ICU character break iterator is unavailable");
    }
    iterator_->setText(utext_, status);
  }
  ~CharacterWalker() { utext_close(utext_); }
  CharacterWalker(const CharacterWalker&) = delete;
  CharacterWalker& operator=(const CharacterWalker&) = delete;

  icu::BreakIterator& iterator() { return *iterator_; }

 private:
  UText* utext_ = nullptr;
  std::unique_ptr<icu::BreakIterator, BreakIteratorDeleter> iterator_;
};

}  // namespace

std::u32string scalars(std::string_view utf8Text) {
  std::u32string out;
  // Decoding yields at most one scalar per byte, so this never has to grow.
  out.reserve(utf8Text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8Text.data());
  const auto length = static_cast<int32_t>(utf8Text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // Advances i by at least one byte even on ill-formed input, which guarantees that the loop
    // ends; c is then negative.
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? kReplacement : static_cast<char32_t>(c));
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so the branches below only see values that UTF-8 can
  // carry.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Four bits go into the lead byte and six into each of the two that follow: U+20AC gives 0xE2,
    // 0x82, 0xAC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

std::string wellFormedUtf8(std::string_view bytes) {
  return isValidUtf8(bytes) ? std::string(bytes) : utf8(scalars(bytes));
}

bool isValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

int generalCategory(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)); }

// Tab is a control character by category, not a space separator, so it is named separately.
bool isWhitespace(char32_t c) { return c == 0x09 || generalCategory(c) == U_SPACE_SEPARATOR; }

bool isWhitespaceOrNewline(char32_t c) {
  return isWhitespace(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string trimWhitespace(std::string_view text) { return trim(text, isWhitespace); }
std::string trimWhitespaceAndNewlines(std::string_view text) { return trim(text, isWhitespaceOrNewline); }

std::string nfc(std::string_view text) { return normalized(text, true); }
std::string nfd(std::string_view text) { return normalized(text, false); }

// Equal bytes settle it without normalizing; otherwise "é" as one scalar and as "e" plus U+0301
// meet in their composed form.
bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

bool codePointLess(std::string_view a, std::string_view b) { return nfc(a) < nfc(b); }

std::string lowercased(std::string_view text) {
  if (isAscii(text)) return asciiLowered(text);  // the common case, without decoding
  std::string out;
  out.reserve(text.size());
  for (char32_t c : scalars(text)) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      continue;
    }
    // A scalar takes at most two UTF-16 units, and the unchecked append relies on scalars() having
    // replaced anything that is not a valid scalar.
    UChar source[2];
    int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, c);
    UChar mapped[16];
    UErrorCode status = U_ZERO_ERROR;
    // One scalar at a time: no neighbouring scalar can trigger a context rule.
    int32_t length = u_strToLower(mapped, 16, source, sourceLength, "", &status);
    if (U_FAILURE(status)) {
      // A scalar that cannot be mapped is kept as it was.
      appendUtf8(out, c);
    } else {
      icu::UnicodeString(mapped, length).toUTF8String(out);
    }
  }
  return out;
}

std::string uppercased(std::string_view text) {
  // Mapped as a whole, unlike lowercased(), and the length may change: "ß" becomes "SS".
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::vector<std::size_t> characterBoundaries(std::string_view text) {
  std::vector<std::size_t> bounds;
  if (text.empty()) {
    // Even empty text has its closing offset, so the number of characters is always one less than
    // the number of offsets: "ab" gives 0, 1, 2.
    bounds.push_back(0);
    return bounds;
  }
  CharacterWalker walker(text);
  icu::BreakIterator& it = walker.iterator();
  for (int32_t p = it.first(); p != icu::BreakIterator::DONE; p = it.next()) {
    bounds.push_back(static_cast<std::size_t>(p));
  }
  return bounds;
}

std::size_t characterCount(std::string_view text) {
  if (text.empty()) return 0;
  // Fast path: printable ASCII without CR has one character per byte.
  bool simple = true;
  for (char ch : text) {
    auto u = static_cast<unsigned char>(ch);
    // CR followed by LF is one character in two bytes, so "a\r\nb" has four bytes but three
    // characters and needs the real count.
    if (u >= 0x80 || u == '\r') {
      simple = false;
      break;
    }
  }
  if (simple) return text.size();
  return characterBoundaries(text).size() - 1;
}

std::vector<std::string> characters(std::string_view text) {
  std::vector<std::size_t> b = characterBoundaries(text);
  std::vector<std::string> out;
  out.reserve(b.size());
  for (std::size_t i = 0; i + 1 < b.size(); ++i) out.emplace_back(text.substr(b[i], b[i + 1] - b[i]));
  return out;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  if (count == 0) return {};
  if (text.size() <= count) {
    // Never more characters than bytes: the whole text fits.
    return std::string(text);
  }
  CharacterWalker walker(text);
  icu::BreakIterator& it = walker.iterator();
  int32_t p = it.first();
  // p holds the end of the last character taken. For "e", U+0301, "x" and a count of 1 it stops at
  // byte 3, keeping the accent with its letter.
  for (std::size_t i = 0; i < count; ++i) {
    int32_t next = it.next();
    if (next == icu::BreakIterator::DONE) return std::string(text);
    p = next;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(p)));
}

std::string folded(std::string_view text) {
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string caseFolded;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .foldCase()
      .toUTF8String(caseFolded);
  std::u32string kept;
  // Decomposing splits the accent from its letter so that it can be dropped: "É" folds to "é",
  // splits into "e" and U+0301, and leaves "e". The closing nfc() rejoins what was split but not
  // dropped, such as Hangul syllables.
  for (const char32_t scalar : scalars(nfd(caseFolded))) {
    if (generalCategory(scalar) != U_NON_SPACING_MARK) kept.push_back(scalar);
  }
  return nfc(utf8(kept));
}

std::string foldedLettersAndNumbers(std::string_view text) {
  const std::string all = folded(text);
  std::string out;
  out.reserve(all.size());
  const auto isLetterOrNumber = [](char32_t scalar) {
    return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
  };
  // Tests the folded text, not the input, so "É" also takes this path. Each byte can be judged
  // alone here.
  if (std::all_of(all.begin(), all.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (const char c : all) {
      if (isLetterOrNumber(static_cast<unsigned char>(c))) out.push_back(c);
    }
    return out;
  }
  const std::vector<std::size_t> bounds = characterBoundaries(all);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::string_view character = std::string_view(all).substr(bounds[i], bounds[i + 1] - bounds[i]);
    // Four bytes are enough for any first scalar. The slice may cut a following scalar in two,
    // which does no harm because only the front one is looked at.
    const std::u32string first = scalars(character.substr(0, std::min<std::size_t>(4, character.size())));
    // The whole character is kept or dropped by its first scalar, so a spacing vowel sign, which
    // folded() leaves in place, stays with its letter although it is not a letter itself.
    if (!first.empty() && isLetterOrNumber(first.front())) out.append(character);
  }
  return out;
}

}  // namespace tavimond::text
