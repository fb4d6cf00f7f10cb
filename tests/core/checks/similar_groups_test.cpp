#include "core/checks/feature_print.hpp"
#include "core/checks/photo_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavimond::PhotoChecks {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Groups = std::vector<std::vector<std::string>>;

// A print on a line through the origin: the distance between two of them is the difference of the
// positions, so the tests can set distances exactly.
Bytes printAt(float position) {
  detail::FeaturePrint print;
  print.values[0] = position;
  return detail::archive(print);
}

Groups sorted(Groups groups) {
  std::sort(groups.begin(), groups.end());
  return groups;
}

TEST(SimilarGroups, JoinsStrictlyUnderTheThreshold) {
  ASSERT_EQ(distance(printAt(0), printAt(0.6f)), 0.6f);
  ASSERT_EQ(distance(printAt(0), printAt(0.5999f)), 0.5999f);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> items;
    Groups groups;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"one", {{"A", printAt(0)}}, {}},
      {"near pair in input order", {{"B", printAt(0.2f)}, {"A", printAt(0)}}, {{"B", "A"}}},
      {"exactly at the threshold", {{"A", printAt(0)}, {"B", printAt(0.6f)}}, {}},
      {"just under", {{"A", printAt(0)}, {"B", printAt(0.5999f)}}, {{"A", "B"}}},
      {"chain with far ends",
       {{"A", printAt(0)}, {"C", printAt(1.0f)}, {"B", printAt(0.5f)}},
       {{"A", "C", "B"}}},
      {"unreadable prints take no part",
       {{"A", printAt(0)}, {"X", Bytes{}}, {"Y", Bytes{1, 2, 3}}, {"B", printAt(0.1f)}, {"Z", printAt(5)}},
       {{"A", "B"}}},
      {"two separate pairs",
       {{"A", printAt(0)}, {"C", printAt(10)}, {"B", printAt(0.3f)}, {"D", printAt(10.3f)}},
       {{"A", "B"}, {"C", "D"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted(similarGroups(c.items, similarBelow)), c.groups) << c.what;
  }
}

TEST(SimilarGroups, AnUnreadablePrintBreaksNoChain) {
  // A far print in the middle of the input must not stop A and B from meeting through C.
  std::vector<std::pair<int, Bytes>> items = {
      {1, printAt(0)}, {2, Bytes(10, 0)}, {3, printAt(0.9f)}, {4, printAt(0.45f)}};
  EXPECT_EQ(similarGroups(items, similarBelow), (std::vector<std::vector<int>>{{1, 3, 4}}));
}

}  // namespace
}  // namespace tavimond::PhotoChecks
