// libFuzzer target for the report date reader on its own, on cells of any length and content. Beyond
// memory safety and time (libFuzzer's -timeout catches a slow input), it checks what the reader
// promises: a date is a real day from 1990 to 2100 in yyyy-mm-dd form; a dotted date reads the same
// whichever order is asked for; a slashed date that reads both ways gives a date in both.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/portfolio/reports/date_parser.hpp"
#include "date_checks.hpp"

using namespace tavimond;

using fuzz::check;
using fuzz::checkDate;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string cell(reinterpret_cast<const char*>(data), size);
  const auto either = DateParser::iso(cell);
  const auto dayFirst = DateParser::iso(cell, true);
  const auto monthFirst = DateParser::iso(cell, false);
  for (const auto& date : {either, dayFirst, monthFirst}) checkDate(date);
  check(either == monthFirst);
  if (DateParser::isAmbiguousNumeric(cell)) check(dayFirst.has_value() == monthFirst.has_value());
  // The hint reads every cell of a column; the cell split at line breaks stands for one.
  std::vector<std::string> column;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= cell.size(); ++at) {
    if (at == cell.size() || cell[at] == '\n') {
      column.push_back(cell.substr(start, at - start));
      start = at + 1;
    }
  }
  (void)DateParser::dayFirstHint(column);
  return 0;
}
