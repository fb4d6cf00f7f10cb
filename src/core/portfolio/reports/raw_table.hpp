#pragma once

// The rows of one delimited report file as the reader found them: cells trimmed of white space and
// line breaks at both ends, rows of their own width (never padded), no row whose cells are all
// empty. rowNumbers[i] is the 1-based line on which rows[i] begins; the two lists are equally long.

#include <cstdint>
#include <string>
#include <vector>

namespace tavimond {

struct RawTable {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::int64_t> rowNumbers;
  char delimiter = ',';  // ',', '\t' or ';'
  std::vector<std::string> warnings;

  bool operator==(const RawTable&) const = default;
};

}  // namespace tavimond
