/*
 * Turns free-form date text into a YYYY-MM-DD string, or nothing when it cannot be read as a date
 * from 1990 to 2100. iso strips a time of day, splits the rest into tokens, picks a reader by
 * their count and checks ranges last, so the readers may return impossible dates. dayFirstHint
 * weighs a set of samples, and its answer fits the dayFirst argument of iso, which settles dates
 * that read both ways.
 */
#include "core/portfolio/date_parser.hpp"

#include <array>
#include <charconv>
#include <cstdio>

#include "core/portfolio/internal/report_text.hpp"
#include "core/text/regex.hpp"
#include "core/text/text.hpp"

namespace tavimond::DateParser {
namespace {

using portfolio::isAsciiDigits;

// Matches a time with the spaces or T before it, so "2024-03-05T14:30:00Z" becomes "2024-03-05".
// Left in, the time's digits would add tokens and spoil the count iso relies on.
const text::Regex& timePattern() {
  static const text::Regex pattern(
      R"([T\s]+\d{1,2}:\d{2}(:\d{2}(\.\d+)?)?\s*(Z|[+-]\d{2}:?\d{2}|AM|PM|am|pm)?)");
  return pattern;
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
  // Length is counted in scalars, not bytes, and just the first three letters are compared, so
  // "Sept" and "September" both give 9.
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
  // The length test keeps a two-digit token from passing as a year.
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
      // A moved-from string has unspecified contents, so it is emptied before reuse.
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  for (std::string& token : out) {
    const std::string lower = text::lowercased(token);
    for (const std::string_view suffix : {"st", "nd", "rd", "th"}) {
      if (lower.ends_with(suffix)) {
        // The suffix goes only when digits precede it: "5th" becomes "5", while "August" keeps its
        // "st".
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
  // Leading zeros are dropped first, so "012" counts as 12. More than two remaining digits settle
  // the answer without a conversion that could overflow.
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return false;
  digits.remove_prefix(first);
  return digits.size() > 2 || *number(digits) > 12;
}

// Parts as the tokens gave them, not yet range-checked.
struct Ymd {
  int year = 0;
  int month = 0;
  int day = 0;
};

// A month and a four-digit year, in either order, stand for the first of the month: "Mar 2024"
// gives 2024-03-01.
std::optional<Ymd> twoTokens(const std::string& a, const std::string& b) {
  if (const auto y = fourDigitYear(a)) {
    if (const auto m = number(b)) return Ymd{*y, *m, 1};
    if (const auto m = monthName(b)) return Ymd{*y, *m, 1};
  }
  if (const auto m = monthName(a); m && fourDigitYear(b)) return Ymd{*fourDigitYear(b), *m, 1};
  if (const auto m = number(a); m && fourDigitYear(b)) return Ymd{*fourDigitYear(b), *m, 1};
  return std::nullopt;
}

// Forms with a month name or a leading four-digit year are tried first, since their order is plain
// and needs no hint. What remains is two numbers and a year, where a number above 12 must be the
// day: 13/02/2024 is 13 February.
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
    // An empty hint does not equal true, so month first is the default: 03/04/2024 is 4 March
    // unless dayFirst is true, then 3 April.
    return dayFirst == true ? Ymd{*y, *second, *first} : Ymd{*y, *first, *second};
  }
  return Ymd{*y, *first, *second};  // both above 12: fails the final test
}

}  // namespace

std::optional<std::string> iso(std::string_view text, std::optional<bool> dayFirst) {
  std::string_view trimmed = portfolio::trimSpaces(text);
  if (trimmed.empty()) return std::nullopt;
  // The pattern needs a colon; most dates have none, and skip the regular expression.
  const std::string withoutTime = trimmed.find(':') == std::string_view::npos
                                      ? std::string(trimmed)
                                      : timePattern().replaceAll(trimmed, "");
  const std::vector<std::string> parts = tokens(withoutTime);
  std::optional<Ymd> date;
  if (parts.size() == 2) date = twoTokens(parts[0], parts[1]);
  if (parts.size() == 3) date = threeTokens(parts[0], parts[1], parts[2], dayFirst);
  // The month is checked before daysIn, which gives 31 for numbers that are no month. Two-digit
  // years from 69 to 89 fail here, as they become 1969 to 1989.
  if (!date || date->year < 1990 || date->year > 2100 || date->month < 1 || date->month > 12 ||
      date->day < 1 || date->day > daysIn(date->month, date->year)) {
    return std::nullopt;
  }
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", date->year, date->month, date->day);
  return std::string(out);
}

// A sample counts only when exactly one of its first two numbers is above 12: 25/03/2024 speaks
// for day first, 03/25/2024 for month first.
std::optional<bool> dayFirstHint(const std::vector<std::string>& samples) {
  bool dayFirstEvidence = false;
  bool monthFirstEvidence = false;
  for (const std::string& sample : samples) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Running one step past the last character closes the final piece.
    for (std::size_t at = 0; at <= sample.size(); ++at) {
      if (at == sample.size() || sample[at] == '/' || sample[at] == '.' || sample[at] == '-') {
        if (at > start) pieces.push_back(std::string_view(sample).substr(start, at - start));
        start = at + 1;
      }
    }
    // A longer first piece, such as the year in 2024-03-05, says nothing about day and month
    // order.
    if (pieces.size() < 3 || pieces[0].size() > 2) continue;
    const auto first = number(pieces[0]);
    if (!first || !isAsciiDigits(pieces[1])) continue;
    const bool secondAbove12 = above12(pieces[1]);
    if (*first > 12 && !secondAbove12) dayFirstEvidence = true;
    if (*first <= 12 && secondAbove12) monthFirstEvidence = true;
  }
  // Equal flags mean no evidence or contradicting evidence, and neither gives a hint.
  if (dayFirstEvidence == monthFirstEvidence) return std::nullopt;
  return dayFirstEvidence;
}

int daysIn(int month, int year) {
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  if (month == 2) {
    // Within the range iso accepts, 2000 is a leap year and 2100 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return 31;
}

}  // namespace tavimond::DateParser
