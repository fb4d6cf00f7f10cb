/*
 * Turns the amounts and currency marks written in reports into whole micros and three-letter
 * codes, and writes micros back as text. parseMicros peels off sign, symbols and spaces, leaves it
 * to splitDigits to tell the decimal separator from the thousands separator, and scales the digits
 * to six fraction places. detectDecimalComma votes over sample amounts, and its answer fits the
 * decimalComma argument of parseMicros, which settles amounts such as "1,234" that can be read
 * both ways. No function keeps state, and text that does not fit gives nullopt, not zero.
 */
#include "core/portfolio/money.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/portfolio/internal/report_text.hpp"
#include "core/text/text.hpp"

namespace tavimond::Money {
namespace {

using portfolio::isAsciiDigit;

constexpr std::array<std::string_view, 28> kCodes = {
    "USD", "EUR", "GBP", "CAD", "AUD", "NZD", "JPY", "CHF", "SEK", "NOK", "DKK", "PLN", "CZK", "HUF",
    "BRL", "MXN", "INR", "CNY", "KRW", "SGD", "HKD", "ZAR", "TRY", "ILS", "RUB", "UAH", "RON", "BGN"};

// The letters that may stand before "$", and the currency each names.
constexpr std::array<std::pair<std::u32string_view, std::string_view>, 10> kDollarPrefixes = {{
    {U"US", "USD"},
    {U"C", "CAD"},
    {U"CA", "CAD"},
    {U"A", "AUD"},
    {U"AU", "AUD"},
    {U"NZ", "NZD"},
    {U"HK", "HKD"},
    {U"S", "SGD"},
    {U"MX", "MXN"},
    {U"R", "BRL"},
}};

// Parentheses are not in this set, so parseMicros has to look at them before it strips.
bool isAllowed(char32_t c) { return isAsciiDigit(c) || c == '-' || c == '+' || c == '.' || c == ','; }

// Trims the two ends only: "$1 234 USD" becomes "1 234" with its inner space kept. Text without a
// single allowed character ends up empty.
void stripDisallowed(std::u32string& s) {
  const auto first = std::find_if(s.begin(), s.end(), isAllowed);
  s.erase(s.begin(), first);
  while (!s.empty() && !isAllowed(s.back())) s.pop_back();
}

// Returns one piece more than there are separators, so callers can count separators by counting
// pieces: ",5" gives an empty piece and "5", and an empty text gives one empty piece.
std::vector<std::u32string> splitKeepingEmpty(const std::u32string& s, char32_t separator) {
  std::vector<std::u32string> pieces(1);
  for (const char32_t c : s) {
    if (c == separator) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return pieces;
}

// At least one group; the first of 1 to 3 characters, every later one of exactly 3.
bool formsThousandsGroups(const std::vector<std::u32string>& groups) {
  if (groups.empty() || groups[0].empty() || groups[0].size() > 3) return false;
  return std::all_of(groups.begin() + 1, groups.end(), [](const std::u32string& g) { return g.size() == 3; });
}

std::u32string joined(const std::vector<std::u32string>& pieces) {
  std::u32string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

// Either part may be empty: ".5" has no integer digits and "5." no fraction digits. parseMicros
// fills both with zeros.
struct Digits {
  std::u32string integer;
  std::u32string fraction;
};

// Splits the number into integer and fraction digits by its separators; nothing when they do not fit.
std::optional<Digits> splitDigits(const std::u32string& s, std::optional<bool> decimalComma) {
  const std::size_t point = s.rfind(U'.');
  const std::size_t comma = s.rfind(U',');
  if (point == std::u32string::npos && comma == std::u32string::npos) return Digits{s, {}};
  if (point != std::u32string::npos && comma != std::u32string::npos) {
    // With both separators present the later one is the decimal one, whatever decimalComma says:
    // "1.234,56" splits at the comma into "1.234" and "56" and gives 1234 and 56.
    const char32_t decimal = point > comma ? U'.' : U',';
    const char32_t thousands = point > comma ? U',' : U'.';
    const auto pieces = splitKeepingEmpty(s, decimal);
    // A decimal separator that occurs twice, as in "1,234.56.78", makes three pieces and is
    // refused.
    if (pieces.size() != 2) return std::nullopt;
    if (!formsThousandsGroups(splitKeepingEmpty(pieces[0], thousands))) return std::nullopt;
    if (pieces[1].find(thousands) != std::u32string::npos) return std::nullopt;
    return Digits{joined(splitKeepingEmpty(pieces[0], thousands)), pieces[1]};
  }
  const char32_t separator = point != std::u32string::npos ? U'.' : U',';
  const auto pieces = splitKeepingEmpty(s, separator);
  if (pieces.size() == 2) {
    // One separator with three digits after it is ambiguous. "1,234" is 1234 unless decimalComma
    // is true, and "1.234" is 1.234 unless it is true. "0,234" and "1234,567" cannot be grouped
    // thousands, so they are read as fractions in either case.
    const bool thousands =
        pieces[1].size() == 3 && !pieces[0].empty() && pieces[0].size() <= 3 && pieces[0] != U"0" &&
        ((separator == U',' && decimalComma != true) || (separator == U'.' && decimalComma == true));
    if (thousands) return Digits{pieces[0] + pieces[1], {}};
    return Digits{pieces[0], pieces[1]};
  }
  // A separator that repeats can only be a thousands separator: "1,234,567" gives 1234567, while
  // "1,23,456" is refused.
  if (!formsThousandsGroups(pieces)) return std::nullopt;
  return Digits{joined(pieces), {}};
}

// Checks neither the characters nor the range. It relies on parseMicros to pass digits only, at
// most 12 for the integer and 6 for the fraction.
std::int64_t digitValue(std::u32string_view digits) {
  std::int64_t value = 0;
  for (const char32_t c : digits) value = value * 10 + (c - U'0');
  return value;
}

// Goes through every "$" until the letters directly before one name a currency, so "$5 or A$7"
// gives AUD. A bare "$" counts as USD only after that search fails, and a "$" behind unknown
// letters alone gives nothing.
std::optional<std::string> dollarCurrency(const std::u32string& s) {
  bool bare = false;
  for (std::size_t at = s.find(U'$'); at != std::u32string::npos; at = s.find(U'$', at + 1)) {
    std::size_t start = at;
    while (start > 0 && portfolio::isLetter(s[start - 1])) --start;
    if (start == at) {
      bare = true;
      continue;
    }
    std::u32string letters = s.substr(start, at - start);
    for (char32_t& c : letters) {
      if (c >= U'a' && c <= U'z') c -= 32;
    }
    for (const auto& [prefix, code] : kDollarPrefixes) {
      if (letters == prefix) return std::string(code);
    }
  }
  if (bare) return std::string("USD");
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parseMicros(std::string_view text, std::optional<bool> decimalComma) {
  std::u32string s = text::scalars(portfolio::trimSpaces(text));
  // Must come before stripping: U+2212 is not an allowed character, so it would be trimmed away
  // and a negative amount would turn positive.
  std::replace(s.begin(), s.end(), U'\u2212', U'-');
  bool negative = false;
  // "(12.50)" is the bookkeeping form of -12.50. A minus inside sets the same flag again, so
  // "(-5)" stays -5.
  if (s.size() >= 2 && s.front() == U'(' && s.back() == U')') {
    negative = true;
    s = s.substr(1, s.size() - 2);
  }
  stripDisallowed(s);
  if (s.empty()) return std::nullopt;
  if (s.front() == U'-') {
    negative = true;
    s.erase(0, 1);
  } else if (s.front() == U'+') {
    s.erase(0, 1);
  }
  if (!s.empty() && s.back() == U'-') {
    negative = true;
    s.pop_back();
  }
  // The sign may have shielded a symbol from the first strip: "-$5" is "$5" once the minus is
  // gone. A second sign, as in "--5", survives this strip and fails the check below.
  stripDisallowed(s);
  // Spaces and apostrophes inside the number are dropped without checking group lengths, so "1
  // 234" and "1'234" both become "1234".
  std::erase_if(
      s, [](char32_t c) { return c == U' ' || c == 0xA0 || c == 0x202F || c == 0x2009 || c == U'\''; });
  if (s.empty() ||
      !std::all_of(s.begin(), s.end(),
                   [](char32_t c) { return isAsciiDigit(c) || c == U'.' || c == U','; }) ||
      std::none_of(s.begin(), s.end(), isAsciiDigit)) {
    return std::nullopt;
  }
  const std::optional<Digits> digits = splitDigits(s, decimalComma);
  if (!digits) return std::nullopt;
  const std::u32string integer = digits->integer.empty() ? U"0" : digits->integer;
  // At most 12 integer digits, leading zeros included, keep the scaled value at or below 10^18,
  // well inside the signed 64-bit range.
  if (integer.size() >= 13) return std::nullopt;
  std::u32string fraction = digits->fraction;
  bool roundUp = false;
  if (fraction.size() > 6) {
    // The seventh fraction digit alone decides, and the sign is applied later, so halves round
    // away from zero: 0.0000005 gives 1 micro and -0.0000005 gives -1.
    roundUp = fraction[6] >= U'5';
    fraction.resize(6);
  }
  fraction.append(6 - fraction.size(), U'0');
  // Rounding is added after scaling so that it carries into the integer part: 0.9999999 is 999999
  // + 1, exactly 1000000 micros.
  const std::int64_t magnitude = digitValue(integer) * 1'000'000 + digitValue(fraction) + (roundUp ? 1 : 0);
  return negative ? -magnitude : magnitude;
}

// A sample votes when one or two characters follow its last comma or point: "1.234,56" votes for
// the comma and "1,234.56" for the point. "1,234" has three and does not vote, because it fits
// both readings.
bool detectDecimalComma(const std::vector<std::string>& samples) {
  std::size_t commaVotes = 0;
  std::size_t pointVotes = 0;
  for (const std::string& sample : samples) {
    std::string kept;
    for (const char c : sample) {
      if ((c >= '0' && c <= '9') || c == '.' || c == ',') kept.push_back(c);
    }
    const std::size_t comma = kept.rfind(',');
    const std::size_t point = kept.rfind('.');
    if (comma != std::string::npos && kept.size() - comma - 1 >= 1 && kept.size() - comma - 1 <= 2) {
      if (point != std::string::npos && point > comma) {
        ++pointVotes;
      } else {
        ++commaVotes;
      }
    } else if (point != std::string::npos && kept.size() - point - 1 >= 1 && kept.size() - point - 1 <= 2) {
      ++pointVotes;
    }
  }
  // A tie or no votes gives false, which parseMicros treats the same as no answer.
  return commaVotes > pointVotes;
}

std::optional<std::string> currency(std::string_view text) {
  const std::u32string upper = text::scalars(text::uppercased(text));
  for (std::size_t at = 0; at < upper.size();) {
    if (!portfolio::isLetter(upper[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < upper.size() && portfolio::isLetter(upper[end])) ++end;
    // Only a whole run of exactly three letters is looked up, so a code inside a longer word is
    // not found.
    if (end - at == 3) {
      const std::string word = text::utf8(std::u32string_view(upper).substr(at, 3));
      if (std::find(kCodes.begin(), kCodes.end(), word) != kCodes.end()) return word;
    }
    at = end;
  }
  const std::u32string original = text::scalars(text);
  // A USD answer is held back here, so a text with both "$" and a euro, pound or yen sign gets the
  // latter. The last line asks again and then accepts USD.
  if (auto dollar = dollarCurrency(original); dollar && *dollar != "USD") return dollar;
  if (original.find(U'\u20AC') != std::u32string::npos) return std::string("EUR");
  if (original.find(U'\u00A3') != std::u32string::npos) return std::string("GBP");
  if (original.find(U'\u00A5') != std::u32string::npos) return std::string("JPY");
  return dollarCurrency(original);
}

std::string format(std::int64_t micros, std::string_view currency) {
  // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose magnitude 2^63
  // has no signed counterpart.
  const std::uint64_t magnitude =
      micros < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
  const std::uint64_t rounded = magnitude + 5000;  // at most 2^63 + 5000: fits
  const auto units = static_cast<std::uint64_t>(rounded / 1'000'000);
  const auto cents = static_cast<unsigned>((rounded / 10'000) % 100);
  char centText[4];
  std::snprintf(centText, sizeof centText, "%02u", cents);
  // The minus is left out when the amount rounds to zero: -4999 micros prints "0.00", while -5000
  // prints "-0.01".
  std::string out = micros < 0 && magnitude >= 5000 ? "-" : "";
  out += std::to_string(units);
  out += '.';
  out += centText;
  out += ' ';
  out += currency;
  return out;
}

// A double holds whole numbers exactly only up to 2^53, about 9 billion units in micros, so exact
// sums belong in micros before this conversion.
double toDouble(std::int64_t micros) { return static_cast<double>(micros) / 1'000'000.0; }

}  // namespace tavimond::Money
