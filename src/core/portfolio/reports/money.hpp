#pragma once

// Amounts of agency reports: signed 64-bit micros (1 unit = 1,000,000 micros) with an upper-case
// three-letter currency code. Nothing here fails: what cannot be read gives nothing.
//
// parseMicros reads one amount cell: a decimal point or a decimal comma, thousands separators
// (",", ".", spaces, apostrophes), a currency code or sign before or after. A minus sign before or
// after the number, or parentheses around it, make it negative (any of them: "(-5)" is a refund, not
// income). `decimalComma` is what the caller found for the column: it settles "1,234" and "1.234".
// Fewer than 13 integer digits are read; the seventh decimal rounds half away from zero.
//
// currency finds a currency named in a text: one of 28 ISO codes as a word, else a sign. "$" after
// letters counts only in US$, C$, CA$, A$, AU$, NZ$, HK$, S$, MX$ and R$ (each its own currency);
// after any other letters it names no currency. A bare "$" is USD; "€", "£" and "¥" are EUR, GBP, JPY.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::Money {

std::optional<std::int64_t> parseMicros(std::string_view text,
                                        std::optional<bool> decimalComma = std::nullopt);
// True when more samples vote for a decimal comma than for a decimal point.
bool detectDecimalComma(const std::vector<std::string>& samples);
std::optional<std::string> currency(std::string_view text);
// "1.23 EUR": rounded half up to the cent, no grouping; "-" only when the rounded amount is not zero.
std::string format(std::int64_t micros, std::string_view currency);
double toDouble(std::int64_t micros);

}  // namespace tavimond::Money
