#pragma once

// Report dates to "yyyy-mm-dd" (years 1990 to 2100). Nothing here fails: what cannot be read gives
// nothing. Time is linear in the text's length, and a text of more than 128 bytes (after trimming) is
// no date.
//
// iso drops a time of day (after a T or white space, with optional seconds, fraction and zone), splits
// the rest into runs of letters and numbers, drops ordinal suffixes, and reads two or three tokens:
// year-month, month-year, year-month-day, day-month-year, month-day-year and numeric forms. Two-digit
// years take the POSIX pivot: 69 to 99 are 1969 to 1999, 00 to 68 are 2000 to 2068. Dotted numeric
// dates (10.04.2024) are day first. `dayFirst` settles the other numeric dates whose day and month are
// both 12 or less (03/04/2024, 03-04-2024): true reads day first, false or nothing month first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::DateParser {

std::optional<std::string> iso(std::string_view text, std::optional<bool> dayFirst = std::nullopt);
// What a column's dates say about day-first: true, false, or nothing when they do not settle it.
std::optional<bool> dayFirstHint(const std::vector<std::string>& samples);
// A slashed or dashed numeric date whose first two numbers could each be the day or the month
// (01/02/2024, 01-02-2024): one that `dayFirst` decides.
bool isAmbiguousNumeric(std::string_view text);
// 30, 31, 28 or 29; any month number outside 1 to 12 gives 31.
int daysIn(int month, int year);

}  // namespace tavimond::DateParser
