#pragma once

// Times as the portfolio database stores them: REAL seconds since 1970-01-01 00:00:00 UTC.

#include <chrono>
#include <cmath>
#include <cstdint>

namespace tavimond::portfolio {

inline double secondsSince1970(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Whole seconds and the fraction apart, so that a time the store wrote reads back exactly. A value
// that no time point holds (written by another program) is clamped to the nearest one that does.
inline std::chrono::system_clock::time_point timeFromSeconds(double seconds) {
  constexpr double kLimit = 9.2e9;  // about 290 years either side of 1970, inside the clock's range
  if (!(seconds > -kLimit)) seconds = -kLimit;  // also NaN
  if (seconds > kLimit) seconds = kLimit;
  const double whole = std::floor(seconds);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(static_cast<std::int64_t>(whole)) +
          std::chrono::nanoseconds(std::llround((seconds - whole) * 1e9))));
}

}  // namespace tavimond::portfolio
