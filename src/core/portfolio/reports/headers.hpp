#pragma once

// A report's header row in the form in which header names are compared: each cell lower-cased, then
// every character that is neither a letter nor a number dropped ("Total Earnings" and
// "total_earnings" are both "totalearnings"; "Net Amount (EUR)" is "netamounteur").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

using HeaderNames = std::vector<std::string>;

class Headers {
 public:
  explicit Headers(const std::vector<std::string>& cells);

  static std::string normalize(std::string_view cell);

  // The column of the first name of the list found among the headers (the list order decides; the
  // leftmost column of that name), or nothing.
  std::optional<std::int64_t> index(const HeaderNames& names) const;
  bool has(const HeaderNames& names) const { return index(names).has_value(); }
  bool has(std::string_view name) const;

  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

}  // namespace tavimond
