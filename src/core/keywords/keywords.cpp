#include "core/keywords/keywords.hpp"

#include "core/text/ascii.hpp"
#include "core/text/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

namespace tavimond::Keywords {
namespace {

using text::isAscii;

// Invisible scalars join their neighbours; tab and line feed stay so that they can become spaces.
bool isInvisible(char32_t c) {
  if (c == U'\t' || c == U'\n') return false;
  const int category = text::generalCategory(c);
  return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

bool isQuoteMark(char32_t c) {
  switch (c) {
    case U'"':
    case U'\'':
    case U'`':
    case 0x201C:
    case 0x201D:
    case 0x2018:
    case 0x2019: return true;
    default: return false;
  }
}

bool isSplitSeparator(char c) {
  return c == ',' || c == ';' || c == '|' || c == '\t' || c == '\r' || c == '\n';
}

// Letters that lose no accent under decomposition but have a customary Latin spelling. Keys are whole
// characters compared exactly; upper-case forms are not keys.
struct LetterPair {
  std::string_view letter;
  std::string_view replacement;
};
constexpr std::array<LetterPair, 9> kLetterPairs{{
    {"\u00DF", "ss"},
    {"\u00E6", "ae"},
    {"\u0153", "oe"},
    {"\u00F8", "o"},
    {"\u0142", "l"},
    {"\u0111", "d"},
    {"\u00F0", "d"},
    {"\u00FE", "th"},
    {"\u0131", "i"},
}};

bool isPlainByte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A character is plain when it is a single ASCII lower-case letter or digit. A longer cluster that
// merely starts with one (a keycap "1" + U+FE0F + U+20E3, "a" + U+20DD) is not: the agency that needs
// plain keywords takes nothing else.
bool isPlainCharacter(std::string_view character) {
  return character.size() == 1 && isPlainByte(character[0]);
}

// Appends plain characters as they come and turns each run of other characters into one space; a run
// before the first plain character, and one at the end, leave nothing.
class PlainWriter {
 public:
  void plain(std::string_view characters) {
    if (pendingSpace_ && !out_.empty()) out_.push_back(' ');
    pendingSpace_ = false;
    out_.append(characters);
  }
  void other() { pendingSpace_ = true; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool pendingSpace_ = false;
};

std::string plainAscii(std::string_view keyword) {
  PlainWriter writer;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (isPlainByte(keyword[i])) {
      writer.plain(keyword.substr(i, 1));
    } else {
      writer.other();
    }
  }
  return writer.take();
}

}  // namespace

std::string normalize(std::string_view keyword) {
  std::u32string visible;
  visible.reserve(keyword.size());
  for (char32_t c : text::scalars(keyword)) {
    if (!isInvisible(c)) visible.push_back(c);
  }

  auto isTrimmed = [](char32_t c) { return text::isWhitespaceOrNewline(c) || isQuoteMark(c); };
  std::size_t begin = 0;
  std::size_t end = visible.size();
  while (begin < end && isTrimmed(visible[begin])) ++begin;
  while (end > begin && isTrimmed(visible[end - 1])) --end;

  std::string collapsed;
  collapsed.reserve(end - begin);
  bool inGap = false;
  for (std::size_t i = begin; i < end; ++i) {
    if (text::isWhitespaceOrNewline(visible[i])) {
      inGap = true;
      continue;
    }
    if (inGap) collapsed.push_back(' ');
    inGap = false;
    text::appendUtf8(collapsed, visible[i]);
  }
  return text::lowercased(collapsed);
}

std::vector<std::string> split(std::string_view text) {
  // Every separator is ASCII, so cutting the UTF-8 bytes cuts between scalars.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isSplitSeparator(text[i])) continue;
    std::string keyword = normalize(text.substr(start, i - start));
    if (!keyword.empty()) out.push_back(std::move(keyword));
    start = i + 1;
  }
  return out;
}

Cleaned clean(const std::vector<std::string>& list, bool dropGeneric) {
  Cleaned result;
  result.input = static_cast<std::int64_t>(list.size());
  std::unordered_set<std::string> seen;
  for (const std::string& entry : list) {
    std::string keyword = normalize(entry);
    if (keyword.empty()) continue;
    if (!seen.insert(text::canonicalKey(keyword)).second) {
      result.duplicates.push_back(std::move(keyword));
    } else if (dropGeneric && isGeneric(keyword)) {
      result.generic.push_back(std::move(keyword));
    } else {
      result.keywords.push_back(std::move(keyword));
    }
  }
  return result;
}

Cleaned cleanText(std::string_view text, bool dropGeneric) { return clean(split(text), dropGeneric); }

std::string plain(std::string_view keyword) {
  if (isAscii(keyword)) return plainAscii(keyword);

  std::string stripped;
  for (char32_t c : text::scalars(text::nfd(keyword))) {
    if (c < 0x0300 || c > 0x036F) text::appendUtf8(stripped, c);
  }

  PlainWriter writer;
  for (const std::string& character : text::characters(stripped)) {
    auto pair = std::find_if(kLetterPairs.begin(), kLetterPairs.end(),
                             [&](const LetterPair& p) { return p.letter == character; });
    if (pair != kLetterPairs.end()) {
      writer.plain(pair->replacement);
    } else if (isPlainCharacter(character)) {
      writer.plain(character);
    } else {
      writer.other();
    }
  }
  return writer.take();
}

const std::vector<std::string>& generic() {
  static const std::vector<std::string> words{"travel",   "tourism",   "nature",   "summer",    "outdoor",
                                              "outdoors", "lifestyle", "landmark", "wilderness"};
  return words;
}

bool isGeneric(std::string_view keyword) {
  const std::string key = isAscii(keyword) ? std::string(keyword) : text::canonicalKey(keyword);
  const auto& words = generic();
  return std::find(words.begin(), words.end(), key) != words.end();
}

const std::vector<std::string>& months() {
  static const std::vector<std::string> names{"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
  return names;
}

}  // namespace tavimond::Keywords
