/*
 * Checks which ring entries are offered for a set of dragged paths, and that identifiers and
 * symbol names keep their values. The paths are plain text in which a closing slash marks a
 * folder.
 */
#include "ring/actions/ring_actions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavimond {
namespace {

using RingActions::ID;

// The entries offered for a drag, in ring order.
std::vector<ID> offered(const std::vector<std::string>& paths) {
  // The result follows the order of all(), so the expected lists below must keep that order too.
  std::vector<ID> ids;
  for (ID id : RingActions::all()) {
    if (RingActions::accepts(id, paths)) ids.push_back(id);
  }
  return ids;
}

TEST(RingActions, AcceptTable) {
  const std::vector<ID> addBoth{ID::add, ID::addAndDescribe};
  const std::vector<ID> allThree{ID::add, ID::addAndDescribe, ID::learnKeywords};
  // learnKeywords needs a drag of folders alone: one image among them leaves the two add entries.
  // A search list is taken only by itself, and one unsuitable path empties the whole offer.
  const struct {
    std::vector<std::string> paths;
    std::vector<ID> expected;
  } cases[] = {
      {{"/p/IMG_1.JPG", "/p/b.heic", "/p/c.tiff"}, addBoth},
      {{"/p/Shoot/"}, allThree},
      {{"/p/A/", "/p/B/", "/p/c.PNG"}, addBoth},
      {{"/p/A/", "/p/B/"}, allThree},
      {{"/p/searches.TSV"}, {ID::importBuyerSearches}},
      {{"/p/list.text"}, {ID::importBuyerSearches}},
      {{"/p/Shots.csv/"}, allThree},  // a folder, whatever its name
      {{"/p/a.csv", "/p/b.csv"}, {}},
      {{"/p/a.csv", "/p/b.jpg"}, {}},
      {{"/p/b.jpg", "/p/c.pdf"}, {}},
      {{"/p/README"}, {}},
      {{"/p/archive.tar.jpg.zip"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offered(c.paths), c.expected) << (c.paths.empty() ? "nothing" : c.paths.front());
  }
}

TEST(RingActions, IdentifiersAndSymbols) {
  EXPECT_EQ(RingActions::all().front(), ID::add);
  for (ID id : RingActions::all()) EXPECT_EQ(RingActions::fromRawValue(RingActions::rawValue(id)), id);
  EXPECT_EQ(RingActions::rawValue(ID::importBuyerSearches), "importBuyerSearches");
  // An unknown raw value gives an empty optional, not some default entry.
  EXPECT_FALSE(RingActions::fromRawValue("Add").has_value());
  EXPECT_EQ(RingActions::systemImage(ID::addAndDescribe), "sparkles");
  EXPECT_EQ(RingActions::systemImage(ID::learnKeywords), "brain");
}

}  // namespace
}  // namespace tavimond
