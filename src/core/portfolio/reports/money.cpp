#include "core/portfolio/reports/money.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "core/portfolio/reports/internal/report_text.hpp"
#include "core/text/text.hpp"

namespace tavimond::Money {
namespace {

using portfolio::isAsciiDigit;

constexpr std::array<std::string_view, 28> kCodes = {
    "USD", "EUR", "GBP", "CAD", "AUD", "NZD", "JPY", "CHF", "SEK", "NOK", "DKK", "PLN", "CZK", "HUF",
    "BRL", "MXN", "INR", "CNY", "KRW", "SGD", "HKD", "ZAR", "TRY", "ILS", "RUB", "UAH", "RON", "BGN"};

// The letters that may stand before "$", and the currency each names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kDollarPrefixes = {{
    {"US", "USD"},
    {"C", "CAD"},
    {"CA", "CAD"},
    {"A", "AUD"},
    {"AU", "AUD"},
    {"NZ", "NZD"},
    {"HK", "HKD"},
    {"S", "SGD"},
    {"MX", "MXN"},
    {"R", "BRL"},
}};

// Amount texts are read as bytes: every character an amount keeps is ASCII, so a multi-byte character is
// never allowed and is removed or refused whole. Pieces are views into one copy of the cell, so that
// reading a cell of any size takes about its own size in memory.
bool isAllowed(char c) {
  return isAsciiDigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == ',';
}

std::string_view withoutDisallowedEnds(std::string_view s) {
  while (!s.empty() && !isAllowed(s.front())) s.remove_prefix(1);
  while (!s.empty() && !isAllowed(s.back())) s.remove_suffix(1);
  return s;
}

// Removes the thousands spaces and apostrophes ("1 234,56", "1'234.56") in place.
void removeGroupingSpaces(std::string& s) {
  constexpr std::string_view kWide[] = {"\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"};  // U+00A0, 202F, 2009
  std::size_t out = 0;
  for (std::size_t at = 0; at < s.size();) {
    if (s[at] == ' ' || s[at] == '\'') {
      ++at;
      continue;
    }
    bool removed = false;
    for (const std::string_view wide : kWide) {
      if (std::string_view(s).substr(at, wide.size()) == wide) {
        at += wide.size();
        removed = true;
        break;
      }
    }
    if (!removed) s[out++] = s[at++];
  }
  s.resize(out);
}

// Calls `piece` with each piece of `s` split at `separator`, empty pieces kept; stops when it returns false.
template <class Piece>
bool eachPiece(std::string_view s, char separator, Piece piece) {
  for (;;) {
    const std::size_t at = s.find(separator);
    if (!piece(s.substr(0, at))) return false;
    if (at == std::string_view::npos) return true;
    s.remove_prefix(at + 1);
  }
}

// At least one group; the first of 1 to 3 characters, every later one of exactly 3.
bool formsThousandsGroups(std::string_view s, char separator) {
  bool first = true;
  return eachPiece(s, separator, [&first](std::string_view group) {
    const bool fits = first ? !group.empty() && group.size() <= 3 : group.size() == 3;
    first = false;
    return fits;
  });
}

std::string withoutSeparator(std::string_view s, char separator) {
  std::string out;
  for (const char c : s) {
    if (c != separator) out.push_back(c);
  }
  return out;
}

struct Digits {
  std::string integer;        // at most 12 digits
  std::string_view fraction;  // into the text
};

// The integer digits as they are, or nothing when there are 13 or more (an amount too large to read).
std::optional<std::string> integerDigits(std::string_view digits, char separator = 0) {
  const auto count = static_cast<std::size_t>(
      std::count_if(digits.begin(), digits.end(), [separator](char c) { return c != separator; }));
  if (count >= 13) return std::nullopt;
  return withoutSeparator(digits, separator);
}

// Splits the number (ASCII digits, "." and ",") into integer and fraction digits by its separators;
// nothing when they do not fit, or the integer part has 13 digits or more.
std::optional<Digits> splitDigits(std::string_view s, std::optional<bool> decimalComma) {
  const std::size_t point = s.rfind('.');
  const std::size_t comma = s.rfind(',');
  if (point == std::string_view::npos && comma == std::string_view::npos) {
    auto integer = integerDigits(s);
    if (!integer) return std::nullopt;
    return Digits{std::move(*integer), {}};
  }
  if (point != std::string_view::npos && comma != std::string_view::npos) {
    const char decimal = point > comma ? '.' : ',';
    const char thousands = point > comma ? ',' : '.';
    const std::size_t at = s.find(decimal);
    if (at != s.rfind(decimal)) return std::nullopt;  // not exactly two pieces
    const std::string_view whole = s.substr(0, at);
    const std::string_view fraction = s.substr(at + 1);
    if (!formsThousandsGroups(whole, thousands) || fraction.find(thousands) != std::string_view::npos)
      return std::nullopt;
    auto integer = integerDigits(whole, thousands);
    if (!integer) return std::nullopt;
    return Digits{std::move(*integer), fraction};
  }
  const char separator = point != std::string_view::npos ? '.' : ',';
  const std::size_t at = s.find(separator);
  if (at == s.rfind(separator)) {  // two pieces
    const std::string_view first = s.substr(0, at);
    const std::string_view second = s.substr(at + 1);
    const bool thousands =
        second.size() == 3 && !first.empty() && first.size() <= 3 && first != "0" &&
        ((separator == ',' && decimalComma != true) || (separator == '.' && decimalComma == true));
    if (thousands) return Digits{std::string(first) + std::string(second), {}};
    auto integer = integerDigits(first);
    if (!integer) return std::nullopt;
    return Digits{std::move(*integer), second};
  }
  if (!formsThousandsGroups(s, separator)) return std::nullopt;
  auto integer = integerDigits(s, separator);
  if (!integer) return std::nullopt;
  return Digits{std::move(*integer), {}};
}

std::int64_t digitValue(std::string_view digits) {
  std::int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Whether the character that ends at byte `end` is a letter; `start` becomes its first byte when it is.
bool isLetterAt(std::string_view text, std::size_t end, std::size_t& start) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto at = static_cast<std::int32_t>(end);
  UChar32 c;
  U8_PREV(s, 0, at, c);
  if (c < 0 || !portfolio::isLetter(static_cast<char32_t>(c))) return false;
  start = static_cast<std::size_t>(at);
  return true;
}

std::optional<std::string> dollarCurrency(std::string_view text) {
  bool bare = false;
  for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
    // Up to three letters before it: a prefix has at most two, so three name no currency.
    std::size_t start = at;
    int letters = 0;
    while (letters < 3 && start > 0 && isLetterAt(text, start, start)) ++letters;
    if (letters == 0) {
      bare = true;
      continue;
    }
    if (letters == 3) continue;
    std::string prefix;
    // A letter that is not ASCII stays as it was, and matches no prefix.
    for (const char c : text.substr(start, at - start))
      prefix.push_back(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const auto& [known, code] : kDollarPrefixes) {
      if (prefix == known) return std::string(code);
    }
  }
  if (bare) return std::string("USD");
  return std::nullopt;
}

// The code a word of letters names, when it is one of the 28 once upper-cased.
std::optional<std::string> codeOf(std::string_view word) {
  const std::string upper = text::uppercased(word);
  if (std::find(kCodes.begin(), kCodes.end(), upper) == kCodes.end()) return std::nullopt;
  return upper;
}

}  // namespace

std::optional<std::int64_t> parseMicros(std::string_view text, std::optional<bool> decimalComma) {
  const std::string_view trimmed = portfolio::trimSpaces(text);
  std::string s;  // the one copy, with every minus sign U+2212 made "-"
  s.reserve(trimmed.size());
  for (std::size_t at = 0; at < trimmed.size(); ++at) {
    if (trimmed.substr(at, 3) == "\xE2\x88\x92") {
      s.push_back('-');
      at += 2;
    } else {
      s.push_back(trimmed[at]);
    }
  }
  std::string_view rest = s;
  bool negative = false;
  if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') {
    negative = true;
    rest = rest.substr(1, rest.size() - 2);
  }
  rest = withoutDisallowedEnds(rest);
  if (rest.empty()) return std::nullopt;
  if (rest.front() == '-') {
    negative = true;
    rest.remove_prefix(1);
  } else if (rest.front() == '+') {
    rest.remove_prefix(1);
  }
  if (!rest.empty() && rest.back() == '-') {
    negative = true;
    rest.remove_suffix(1);
  }
  rest = withoutDisallowedEnds(rest);
  // The number alone, in place at the front of the copy.
  const auto offset = static_cast<std::size_t>(rest.data() - s.data());
  const std::size_t size = rest.size();
  s.erase(0, offset);
  s.resize(size);
  removeGroupingSpaces(s);
  if (s.empty() ||
      !std::all_of(
          s.begin(), s.end(),
          [](char c) { return isAsciiDigit(static_cast<unsigned char>(c)) || c == '.' || c == ','; }) ||
      std::none_of(s.begin(), s.end(), [](char c) { return isAsciiDigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  const std::optional<Digits> digits = splitDigits(s, decimalComma);
  if (!digits) return std::nullopt;
  const std::string_view integer = digits->integer.empty() ? std::string_view("0") : digits->integer;
  std::string fraction(digits->fraction.substr(0, 6));
  const bool roundUp = digits->fraction.size() > 6 && digits->fraction[6] >= '5';
  fraction.append(6 - fraction.size(), '0');
  const std::int64_t magnitude = digitValue(integer) * 1'000'000 + digitValue(fraction) + (roundUp ? 1 : 0);
  return negative ? -magnitude : magnitude;
}

bool detectDecimalComma(const std::vector<std::string>& samples) {
  std::size_t commaVotes = 0;
  std::size_t pointVotes = 0;
  constexpr std::size_t kNone = std::string::npos;
  for (const std::string& sample : samples) {
    // Positions among the sample's digits, points and commas (the others are not looked at).
    std::size_t kept = 0, comma = kNone, point = kNone;
    for (const char c : sample) {
      if (c == ',') comma = kept;
      if (c == '.') point = kept;
      if ((c >= '0' && c <= '9') || c == '.' || c == ',') ++kept;
    }
    if (comma != kNone && kept - comma - 1 >= 1 && kept - comma - 1 <= 2) {
      if (point != kNone && point > comma) {
        ++pointVotes;
      } else {
        ++commaVotes;
      }
    } else if (point != kNone && kept - point - 1 >= 1 && kept - point - 1 <= 2) {
      ++pointVotes;
    }
  }
  return commaVotes > pointVotes;
}

std::optional<std::string> currency(std::string_view text) {
  // The words: runs of letters. Upper-casing never shortens a word, so only words of up to three
  // letters can be a code.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t wordStart = -1;
  int letters = 0;
  for (std::int32_t at = 0; at <= length;) {
    UChar32 c = -1;
    std::int32_t next = at;
    if (at < length) U8_NEXT(s, next, length, c);
    const bool letter = at < length && c >= 0 && portfolio::isLetter(static_cast<char32_t>(c));
    if (letter && wordStart < 0) {
      wordStart = at;
      letters = 0;
    }
    if (letter) ++letters;
    if (!letter && wordStart >= 0) {
      if (letters <= 3) {
        if (auto code = codeOf(
                text.substr(static_cast<std::size_t>(wordStart), static_cast<std::size_t>(at - wordStart))))
          return code;
      }
      wordStart = -1;
    }
    if (at == length) break;
    at = next;
  }
  if (auto dollar = dollarCurrency(text); dollar && *dollar != "USD") return dollar;
  if (text.find("\u20AC") != std::string_view::npos) return std::string("EUR");
  if (text.find("\u00A3") != std::string_view::npos) return std::string("GBP");
  if (text.find("\u00A5") != std::string_view::npos) return std::string("JPY");
  return dollarCurrency(text);
}

std::string format(std::int64_t micros, std::string_view currency) {
  const std::uint64_t magnitude =
      micros < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
  const std::uint64_t rounded = magnitude + 5000;  // at most 2^63 + 5000: fits
  const auto units = static_cast<std::uint64_t>(rounded / 1'000'000);
  const auto cents = static_cast<unsigned>((rounded / 10'000) % 100);
  char centText[4];
  std::snprintf(centText, sizeof centText, "%02u", cents);
  std::string out = micros < 0 && magnitude >= 5000 ? "-" : "";
  out += std::to_string(units);
  out += '.';
  out += centText;
  out += ' ';
  out += currency;
  return out;
}

double toDouble(std::int64_t micros) { return static_cast<double>(micros) / 1'000'000.0; }

}  // namespace tavimond::Money
