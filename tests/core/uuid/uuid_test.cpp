/*
 * Checks that a UUID is read from its dashed form in either letter case and printed in upper case,
 * that malformed text is refused, and that random identifiers differ and carry their version and
 * variant digits.
 */
#include "core/uuid/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tavimond {
namespace {

TEST(Uuid, TextFormsAndRandomIdentifiers) {
  const auto parsed = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(Uuid::parse(parsed->string()), parsed);
  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                          "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                          "E621E1F8+C36C-495A-93FC-0C247A3E6E5F", "{621E1F8-C36C-495A-93FC-0C247A3E6E5}"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
  std::set<Uuid> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid id = Uuid::random();
    const std::string text = id.string();
    // Index 14 opens the third group (8 + 1 + 4 + 1 characters come before it) and index 19 opens
    // the fourth.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tavimond
