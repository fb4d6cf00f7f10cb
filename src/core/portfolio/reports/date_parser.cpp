#include "core/portfolio/reports/date_parser.hpp"

#include <array>
#include <charconv>
#include <cstdio>

#include "core/portfolio/reports/internal/report_text.hpp"
#include "core/text/text.hpp"

namespace tavimond::DateParser {
namespace {

using portfolio::isAsciiDigit;
using portfolio::isAsciiDigits;

// Dates longer than this are no dates; the bound keeps a cell of any size cheap to refuse.
constexpr std::size_t kMaxDateBytes = 128;

bool isTimeLead(char32_t c) { return c == U'T' || portfolio::isSpaceOrBreak(c); }

// Skips ASCII digits from `at`, at most `most` of them; the count read.
std::size_t digitsAt(const std::u32string& s, std::size_t at, std::size_t most) {
  std::size_t count = 0;
  while (count < most && at + count < s.size() && portfolio::isAsciiDigit(s[at + count])) ++count;
  return count;
}

// The end of a time of day that begins at `at` (after its lead of T or white space), or `at` when none
// does: h:mm or hh:mm, then optionally :ss and a fraction, optional white space and a zone (Z, an
// offset, AM or PM).
std::size_t timeEnd(const std::u32string& s, std::size_t at) {
  const std::size_t hours = digitsAt(s, at, 2);
  std::size_t i = at + hours;
  if (hours == 0 || i >= s.size() || s[i] != U':' || digitsAt(s, i + 1, 2) != 2) return at;
  i += 3;
  if (i < s.size() && s[i] == U':' && digitsAt(s, i + 1, 2) == 2) {
    i += 3;
    if (i < s.size() && s[i] == U'.' && digitsAt(s, i + 1, 1) == 1) {
      ++i;
      while (i < s.size() && portfolio::isAsciiDigit(s[i])) ++i;
    }
  }
  while (i < s.size() && portfolio::isSpaceOrBreak(s[i])) ++i;
  if (i < s.size() && s[i] == U'Z') return i + 1;
  if (i < s.size() && (s[i] == U'+' || s[i] == U'-') && digitsAt(s, i + 1, 2) == 2) {
    std::size_t j = i + 3;
    if (j < s.size() && s[j] == U':') ++j;
    if (digitsAt(s, j, 2) == 2) return j + 2;
  }
  if (i + 1 < s.size() && (s[i] == U'A' || s[i] == U'P' || s[i] == U'a' || s[i] == U'p') &&
      s[i + 1] == (s[i] == U'A' || s[i] == U'P' ? U'M' : U'm')) {
    return i + 2;
  }
  return i;
}

// The text without its times of day: every run of T or white space followed by a time is removed,
// leftmost first. One pass: a lead run is looked at once, and the scan goes on after it or the time.
std::string withoutTimes(std::string_view text) {
  const std::u32string s = text::scalars(text);
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (!isTimeLead(s[i])) {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t leadEnd = i;
    while (leadEnd < s.size() && isTimeLead(s[leadEnd])) ++leadEnd;
    const std::size_t end = timeEnd(s, leadEnd);
    if (end != leadEnd) {
      i = end;
      continue;
    }
    out.append(s, i, leadEnd - i);
    i = leadEnd;
  }
  return text::utf8(out);
}

// A decimal integer of ASCII digits that fits an int.
std::optional<int> number(std::string_view token) {
  if (!isAsciiDigits(token)) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

std::optional<int> monthName(std::string_view token) {
  static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::u32string scalars = text::scalars(token);
  if (scalars.size() < 3) return std::nullopt;
  for (const char32_t c : scalars) {
    if (!portfolio::isLetter(c)) return std::nullopt;
  }
  const std::string prefix = text::lowercased(text::utf8(std::u32string_view(scalars).substr(0, 3)));
  for (std::size_t m = 0; m < months.size(); ++m) {
    if (prefix == months[m]) return static_cast<int>(m + 1);
  }
  return std::nullopt;
}

// Four digits give their number; two digits take the POSIX pivot (69-99: 19xx, 00-68: 20xx).
std::optional<int> year(std::string_view token) {
  if (!isAsciiDigits(token)) return std::nullopt;
  const int value = *number(token);
  if (token.size() == 4) return value;
  if (token.size() == 2) return value >= 69 ? 1900 + value : 2000 + value;
  return std::nullopt;
}

std::optional<int> fourDigitYear(std::string_view token) {
  return token.size() == 4 ? year(token) : std::nullopt;
}

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (const char32_t c : text::scalars(text)) {
    if (portfolio::isLetter(c) || portfolio::isNumber(c)) {
      text::appendUtf8(current, c);
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  for (std::string& token : out) {
    const std::string lower = text::lowercased(token);
    for (const std::string_view suffix : {"st", "nd", "rd", "th"}) {
      if (lower.ends_with(suffix)) {
        if (isAsciiDigits(std::string_view(token).substr(0, token.size() - 2)))
          token.resize(token.size() - 2);
        break;
      }
    }
  }
  return out;
}

// For a run of ASCII digits of any length.
bool above12(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return false;
  digits.remove_prefix(first);
  return digits.size() > 2 || *number(digits) > 12;
}

// Digits, a dot and a digit at the start: a dotted numeric date, written day first wherever it is used.
bool isDotted(std::string_view text) {
  const std::size_t digits = text.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string_view::npos && text[digits] == '.' && digits + 1 < text.size() &&
         isAsciiDigit(static_cast<unsigned char>(text[digits + 1]));
}

// Digits, a slash or a dash and a digit at the start: a numeric date whose order differs by country.
bool isSlashedOrDashed(std::string_view text) {
  const std::size_t digits = text.find_first_not_of("0123456789");
  return digits > 0 && digits != std::string_view::npos && (text[digits] == '/' || text[digits] == '-') &&
         digits + 1 < text.size() && isAsciiDigit(static_cast<unsigned char>(text[digits + 1]));
}

struct Ymd {
  int year = 0;
  int month = 0;
  int day = 0;
};

std::optional<Ymd> twoTokens(const std::string& a, const std::string& b) {
  if (const auto y = fourDigitYear(a)) {
    if (const auto m = number(b)) return Ymd{*y, *m, 1};
    if (const auto m = monthName(b)) return Ymd{*y, *m, 1};
  }
  if (const auto m = monthName(a); m && fourDigitYear(b)) return Ymd{*fourDigitYear(b), *m, 1};
  if (const auto m = number(a); m && fourDigitYear(b)) return Ymd{*fourDigitYear(b), *m, 1};
  return std::nullopt;
}

std::optional<Ymd> threeTokens(const std::string& a, const std::string& b, const std::string& c,
                               std::optional<bool> dayFirst) {
  if (const auto y = fourDigitYear(a); y && monthName(b) && number(c))
    return Ymd{*y, *monthName(b), *number(c)};
  if (const auto m = monthName(b); m && number(a) && year(c)) return Ymd{*year(c), *m, *number(a)};
  if (const auto m = monthName(a); m && number(b) && year(c)) return Ymd{*year(c), *m, *number(b)};
  if (const auto y = fourDigitYear(a); y && number(b) && number(c)) return Ymd{*y, *number(b), *number(c)};
  const auto first = number(a);
  const auto second = number(b);
  const auto y = year(c);
  if (!first || !second || !y) return std::nullopt;
  if (*first > 12 && *second <= 12) return Ymd{*y, *second, *first};
  if (*first <= 12 && *second > 12) return Ymd{*y, *first, *second};
  if (*first <= 12 && *second <= 12) {
    return dayFirst == true ? Ymd{*y, *second, *first} : Ymd{*y, *first, *second};
  }
  return Ymd{*y, *first, *second};  // both above 12: fails the final test
}

}  // namespace

std::optional<std::string> iso(std::string_view text, std::optional<bool> dayFirst) {
  std::string_view trimmed = portfolio::trimSpaces(text);
  if (trimmed.empty() || trimmed.size() > kMaxDateBytes) return std::nullopt;
  // A time needs a colon; most dates have none.
  const std::string withoutTime =
      trimmed.find(':') == std::string_view::npos ? std::string(trimmed) : withoutTimes(trimmed);
  const std::vector<std::string> parts = tokens(withoutTime);
  std::optional<Ymd> date;
  if (parts.size() == 2) date = twoTokens(parts[0], parts[1]);
  if (parts.size() == 3)
    date = threeTokens(parts[0], parts[1], parts[2], isDotted(withoutTime) ? std::optional(true) : dayFirst);
  if (!date || date->year < 1990 || date->year > 2100 || date->month < 1 || date->month > 12 ||
      date->day < 1 || date->day > daysIn(date->month, date->year)) {
    return std::nullopt;
  }
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", date->year, date->month, date->day);
  return std::string(out);
}

std::optional<bool> dayFirstHint(const std::vector<std::string>& samples) {
  bool dayFirstEvidence = false;
  bool monthFirstEvidence = false;
  for (const std::string& sample : samples) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= sample.size(); ++at) {
      if (at == sample.size() || sample[at] == '/' || sample[at] == '.' || sample[at] == '-') {
        if (at > start) pieces.push_back(std::string_view(sample).substr(start, at - start));
        start = at + 1;
      }
    }
    if (pieces.size() < 3 || pieces[0].size() > 2) continue;
    const auto first = number(pieces[0]);
    if (!first || !isAsciiDigits(pieces[1])) continue;
    const bool secondAbove12 = above12(pieces[1]);
    if (*first > 12 && !secondAbove12) dayFirstEvidence = true;
    if (*first <= 12 && secondAbove12) monthFirstEvidence = true;
  }
  if (dayFirstEvidence == monthFirstEvidence) return std::nullopt;
  return dayFirstEvidence;
}

bool isAmbiguousNumeric(std::string_view text) {
  const std::string_view trimmed = portfolio::trimSpaces(text);
  if (trimmed.size() > kMaxDateBytes || !isSlashedOrDashed(trimmed)) return false;
  const std::vector<std::string> parts = tokens(trimmed.substr(0, trimmed.find_first_of(" T")));
  if (parts.size() != 3 || !isAsciiDigits(parts[0]) || !isAsciiDigits(parts[1])) return false;
  const auto first = number(parts[0]);
  const auto second = number(parts[1]);
  return first && second && *first >= 1 && *first <= 12 && *second >= 1 && *second <= 12 && year(parts[2]);
}

int daysIn(int month, int year) {
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  if (month == 2) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return 31;
}

}  // namespace tavimond::DateParser
