/*
 * Runs KeywordRanker::rank over a table of keyword lists, each with its own memory and
 * buyer-search list, and compares the complete resulting order. Keywords are first normalized,
 * replaced by their preferred form and stripped of repeats. The first three then keep their
 * places, and the rest are sorted by a score made of position, demand and learned counts, with
 * generic words moved back.
 */
#include "core/learning/keyword_ranker.hpp"

#include "learning_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavimond {
namespace {

using List = std::vector<std::string>;
using testing::withCounts;
using testing::withTerms;

TEST(KeywordRanker, Ranks) {
  struct Case {
    const char* name;
    List keywords;
    // An empty brace in the table means nothing was learned, so this part adds nothing to any
    // score.
    KeywordMemory memory;
    DemandList demand;
    List expected;
  } cases[] = {
      {"four keywords keep their order",
       {"Sea", "Mountains", "lake", "sky"},
       withCounts({{"mountain", 3}}),
       {},
       {"sea", "mountain", "lake", "sky"}},
      {"preferred forms and their repeats",
       {"mountains", "lake", "mountain", "sky", "tree"},
       withCounts({{"mountain", 5}}),
       {},
       {"mountain", "lake", "sky", "tree"}},
      {"worked example",
       {"beach", "sunset", "palm", "sand", "wave", "travel", "coast"},
       withCounts({{"coast", 10}, {"sand", 2}}),
       withTerms({{"ocean wave", 80}, {"coast", 20}}),
       {"beach", "sunset", "palm", "wave", "coast", "sand", "travel"}},
      {"nothing learned: generic words last",
       {"lake", "forest", "boat", "pier", "travel", "reflection"},
       {},
       {},
       {"lake", "forest", "boat", "pier", "reflection", "travel"}},
      {"generic words keep their order among themselves",
       {"a1", "a2", "a3", "nature", "travel", "boat", "tourism"},
       {},
       {},
       {"a1", "a2", "a3", "boat", "nature", "travel", "tourism"}},
      // 'sea', a buyer term with the top weight, scores 0.5 + 1.2 = 1.7 (2.06 uncapped), behind 'boat'
      // with 0.375 + 1.2 x 0.8 + 0.6 = 1.935.
      {"demand part capped at 1.2",
       {"a1", "a2", "a3", "sea", "boat", "rope", "net"},
       withCounts({{"boat", 4}}),
       withTerms({{"sea", 50}, {"boat trip", 40}}),
       {"a1", "a2", "a3", "boat", "sea", "rope", "net"}},
      // Top 0.5 counts as 1: 'sea' scores 0.25 + 1.2 x 0.5 = 0.85 (1.45 with a top of 0.5), behind
      // 'buoy' with 0.375 + 0.6 = 0.975.
      {"top of 1 or less counts as 1",
       {"a1", "a2", "a3", "rope", "buoy", "sea", "net"},
       withCounts({{"buoy", 1}}),
       withTerms({{"sea salt", 0.5}}),
       {"a1", "a2", "a3", "buoy", "sea", "rope", "net"}},
      {"largest count of 1 counts as 1",
       {"a1", "a2", "a3", "rope", "net", "buoy"},
       withCounts({{"buoy", 1}, {"net", 1}}),
       {},
       {"a1", "a2", "a3", "net", "buoy", "rope"}},
      // 'kelp' scores 0.5 for its position; 'yarn' 0.25 + 1.2 x 5/40 + 0.6 x 1/6 = 0.5 exactly.
      {"equal scores keep their order",
       {"a1", "a2", "a3", "kelp", "moss", "yarn", "reed"},
       withCounts({{"yarn", 1}, {"other", 6}}),
       withTerms({{"yarn ball", 5}, {"zebra", 40}}),
       {"a1", "a2", "a3", "kelp", "yarn", "moss", "reed"}},
  };
  for (const Case& c : cases) {
    // The whole list is compared, so a lost or repeated keyword fails a case just as a wrong order
    // does.
    EXPECT_EQ(KeywordRanker::rank(c.keywords, c.memory, c.demand), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tavimond
