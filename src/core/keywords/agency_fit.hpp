#pragma once

// A keyword list fitted to one agency: plain-folded when the agency wants plain keywords, cut at its
// maximum, with what was changed, merged, dropped and cut, and how many keywords are still missing.

#include "core/agencies/agency.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavimond {

struct AgencyFit {
  struct Change {
    std::string from;
    std::string to;  // the plain form; empty when nothing plain was left
    bool operator==(const Change&) const = default;
  };

  Agency agency;
  std::vector<std::string> keywords;  // what the agency will take, in order
  std::vector<std::string> cut;       // beyond the maximum, in order
  std::vector<Change> changed;        // every keyword plain folding altered
  std::vector<std::string> merged;    // plain forms repeating an earlier one, once per repeat
  std::vector<std::string> dropped;   // keywords as received whose plain form is empty
  std::int64_t under = 0;             // keywords missing to reach the minimum

  bool operator==(const AgencyFit&) const = default;
};

}  // namespace tavimond
