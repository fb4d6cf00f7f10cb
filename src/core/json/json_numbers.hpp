#pragma once

// Numbers read from JSON that other hands may have written (the files the program keeps between runs):
// a value becomes a C++ number only when it is one and fits, never through a conversion that would
// overflow ("day": 3.3e43 is not a day, and converting it is undefined). Each reader turns a missing
// number into its own error.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "core/json/json_writer.hpp"

namespace tavimond::json {

enum class WholeNumbers {
  refused,   // only a JSON integer counts: 3.0 does not
  accepted,  // a number written with a fraction part counts when it is a whole number (3.0, 3e2)
};

// `value` as a T when it is a JSON integer within T's range (or, where accepted, a whole number within
// it); none for anything else: a fraction, a number out of range, a flag, text, null.
template <std::integral T>
std::optional<T> integerIn(const Value& value, WholeNumbers whole = WholeNumbers::refused) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return std::in_range<T>(number) ? std::optional<T>(static_cast<T>(number)) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return std::in_range<T>(number) ? std::optional<T>(static_cast<T>(number)) : std::nullopt;
  }
  if (!value.is_number_float() || whole == WholeNumbers::refused) return std::nullopt;
  const double number = value.get<double>();
  // 2^digits is exact as a double and lies just past T's largest value; T's smallest is exact too.
  const double past = std::ldexp(1.0, std::numeric_limits<T>::digits);
  const double lowest = static_cast<double>(std::numeric_limits<T>::min());
  if (!(number >= lowest && number < past) || std::trunc(number) != number) return std::nullopt;
  return static_cast<T>(number);
}

// `value` as a finite double when it is a JSON number; none for anything else.
inline std::optional<double> finiteNumber(const Value& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

}  // namespace tavimond::json
