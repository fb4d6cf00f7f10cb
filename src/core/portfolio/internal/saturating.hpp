#pragma once

// Sums of money in micros: ten 12-digit amounts already pass the 64-bit range, so sums stop at its
// limits instead of overflowing.

#include <cstdint>
#include <limits>

namespace tavimond::portfolio {

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline void addTo(std::int64_t& sum, std::int64_t amount) { sum = saturatingAdd(sum, amount); }

}  // namespace tavimond::portfolio
