#include "core/json/json_numbers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace tavimond::json {
namespace {

// The edges of each range, as JSON text: a value converts only when it fits, whole numbers written
// with a fraction part only where accepted.
TEST(JsonNumbers, IntegersConvertOnlyWhenTheyFit) {
  using Int = std::optional<std::int32_t>;
  using Long = std::optional<std::int64_t>;
  struct Case {
    const char* text;
    Int asInt;         // integers only
    Int asWholeInt;    // whole numbers accepted
    Long asLong;       // integers only
    Long asWholeLong;  // whole numbers accepted
  };
  const Case cases[] = {
      {"7", 7, 7, 7, 7},
      {"-2147483648", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
      {"2147483648", {}, {}, 2147483648LL, 2147483648LL},
      {"9223372036854775807", {}, {}, INT64_MAX, INT64_MAX},
      {"9223372036854775808", {}, {}, {}, {}},
      {"-9223372036854775808", {}, {}, INT64_MIN, INT64_MIN},
      {"18446744073709551615", {}, {}, {}, {}},
      {"3.0", {}, 3, {}, 3},
      {"3e2", {}, 300, {}, 300},
      {"3.5", {}, {}, {}, {}},
      {"2147483648.0", {}, {}, {}, 2147483648LL},
      {"-9223372036854775808.0", {}, {}, {}, INT64_MIN},
      {"9223372036854775808.0", {}, {}, {}, {}},
      {"3.3e43", {}, {}, {}, {}},
      {"-6.1e41", {}, {}, {}, {}},
      {"true", {}, {}, {}, {}},
      {"\"3\"", {}, {}, {}, {}},
      {"null", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Value value = parse(c.text);
    EXPECT_EQ(integerIn<std::int32_t>(value), c.asInt);
    EXPECT_EQ(integerIn<std::int32_t>(value, WholeNumbers::accepted), c.asWholeInt);
    EXPECT_EQ(integerIn<std::int64_t>(value), c.asLong);
    EXPECT_EQ(integerIn<std::int64_t>(value, WholeNumbers::accepted), c.asWholeLong);
  }
  EXPECT_EQ(finiteNumber(parse("2.5")), 2.5);
  EXPECT_EQ(finiteNumber(parse("-4")), -4.0);
  EXPECT_EQ(finiteNumber(parse("\"2.5\"")), std::nullopt);
}

}  // namespace
}  // namespace tavimond::json
