#include "core/learning/reference_time.hpp"

#include <cstdint>

namespace tavimond {

ReferenceTime ReferenceTime::from(std::chrono::system_clock::time_point time) {
  // Whole nanoseconds first, so that the offset is subtracted exactly before the one rounding to double.
  const std::int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  constexpr std::int64_t offsetNanos = static_cast<std::int64_t>(unixOffset) * 1'000'000'000;
  return {static_cast<double>(nanos - offsetNanos) / 1e9};
}

ReferenceTime ReferenceTime::now() { return from(std::chrono::system_clock::now()); }

}  // namespace tavimond
