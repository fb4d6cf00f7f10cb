#pragma once

// A point in time kept as seconds since 1 January 2001 00:00:00 UTC, the form the state files store.
// The stored double is the value itself, so a time read from a file is written back bit for bit.

#include <chrono>

namespace tavimond {

struct ReferenceTime {
  // Seconds from 1 January 1970 to 1 January 2001, both UTC.
  static constexpr double unixOffset = 978307200.0;

  double seconds = 0;  // since 1 January 2001 00:00:00 UTC; negative before

  static ReferenceTime now();
  // 1 January 1970 00:00:00 UTC.
  static constexpr ReferenceTime unixEpoch() { return {-unixOffset}; }
  static ReferenceTime from(std::chrono::system_clock::time_point time);

  bool operator==(const ReferenceTime&) const = default;
  auto operator<=>(const ReferenceTime&) const = default;
};

}  // namespace tavimond
