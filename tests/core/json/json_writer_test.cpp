/*
 * Compares the writer's output with exact text for key order, escaping and pretty layout, and
 * expects WriteError for values that JSON has no form for.
 */
#include "core/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavimond::json {
namespace {

TEST(JsonWriter, SortsKeysAndKeepsUnicode) {
  // Keys sort by their bytes, not by alphabet: Z is 0x5A and a is 0x61, while the accented letter
  // starts with 0xC3 and comes last.
  Value v = {{"b", 1}, {"a", "caf\xC3\xA9"}, {"\xC3\xA9", true}, {"Z", nullptr}};
  EXPECT_EQ(write(v), "{\"Z\":null,\"a\":\"caf\xC3\xA9\",\"b\":1,\"\xC3\xA9\":true}");
}

TEST(JsonWriter, EscapesAsAsked) {
  Value v = {{"p", "a/b \"q\" \\ \n\t\x01"}};
  EXPECT_EQ(write(v), "{\"p\":\"a/b \\\"q\\\" \\\\ \\n\\t\\u0001\"}");
  EXPECT_EQ(write(v, {.pretty = false, .escapeSlash = true}),
            "{\"p\":\"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001\"}");
}

TEST(JsonWriter, PrettyForm) {
  Value v = {{"list", {1, 2.5}}, {"empty", Value::object()}, {"none", Value::array()}};
  EXPECT_EQ(write(v, {.pretty = true}),
            "{\n  \"empty\" : {},\n  \"list\" : [\n    1,\n    2.5\n  ],\n  \"none\" : []\n}");
}

TEST(JsonWriter, RefusesWhatJsonCannotHold) {
  EXPECT_THROW(write(Value(std::numeric_limits<double>::quiet_NaN())), WriteError);
  // The infinity sits inside an array in an object, so the check has to reach nested values.
  EXPECT_THROW(write(Value({{"x", {std::numeric_limits<double>::infinity()}}})), WriteError);
  EXPECT_THROW(write(Value("\xFF")), WriteError);
  EXPECT_EQ(write(Value(0.1)), "0.1");
  EXPECT_EQ(write(Value(-3)), "-3");
}

}  // namespace
}  // namespace tavimond::json
