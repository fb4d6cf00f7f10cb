#pragma once

// What every date the portfolio's parser returns must be, for the fuzz targets that read dates: a real
// calendar day as YYYY-MM-DD within the years the parser accepts. A broken promise aborts the run.

#include <cstdlib>
#include <optional>
#include <string>

#include "core/portfolio/reports/date_parser.hpp"

namespace tavimond::fuzz {

inline void check(bool holds) {
  if (!holds) std::abort();
}

inline void checkDate(const std::optional<std::string>& date) {
  if (!date) return;
  check(date->size() == 10 && (*date)[4] == '-' && (*date)[7] == '-');
  const int year = std::stoi(date->substr(0, 4));
  const int month = std::stoi(date->substr(5, 2));
  const int day = std::stoi(date->substr(8, 2));
  check(year >= 1990 && year <= 2100 && month >= 1 && month <= 12 && day >= 1 &&
        day <= DateParser::daysIn(month, year));
}

}  // namespace tavimond::fuzz
