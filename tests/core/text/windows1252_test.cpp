#include "core/text/windows1252.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tavimond::text {
namespace {

TEST(Windows1252, KeepsEveryByte) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("Tr\x9F") + "biger", "Tr\u0178biger"},  // the code page's own letters
      {"\x80 \x85 \x96", "\u20AC \u2026 \u2013"},
      {"Z\xFCrich", "Z\u00FCrich"},                                          // Latin-1 above A0
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},  // unassigned: kept as controls
      {"plain", "plain"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(windows1252ToUtf8(bytes), text) << bytes;
}

}  // namespace
}  // namespace tavimond::text
