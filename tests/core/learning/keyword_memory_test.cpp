/*
 * Exercises KeywordMemory from learning through lookup to its JSON form. Photos go in through
 * learn, or a fixture fills the count map directly; the tests then compare the public maps, the
 * answers of count, preferredForm, contradicts and suggestions, or the encoded bytes with literal
 * results. Keywords are normalized on the way in and, except in contradicts, on lookup, so many
 * inputs differ from the stored text in case or spacing. Each test or case builds its own memory,
 * so none depends on the order in which tests run.
 */
#include "core/learning/keyword_memory.hpp"

#include "core/learning/learning_file_error.hpp"

#include "learning_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavimond {
namespace {

using List = std::vector<std::string>;
using testing::withCounts;

// A keyword counts once per photo however often it is repeated. A pair key joins the two keywords
// with a bar in text order, so 'sunset' and 'beach' meet under "beach|sunset" whichever came first
// in the list.
TEST(KeywordMemory, LearnsNormalizedDistinctKeywordsAndTheirPairs) {
  KeywordMemory memory;
  memory.learn({"Sunset", " sunset ", "Beach"});
  EXPECT_EQ(memory.photos, 1);
  EXPECT_EQ(memory.counts, (TextMap<std::int64_t>{{"beach", 1}, {"sunset", 1}}));
  EXPECT_EQ(memory.pairs, (TextMap<std::int64_t>{{"beach|sunset", 1}}));

  memory.learn({"beach", "palm", "sunset"});
  EXPECT_EQ(memory.photos, 2);
  EXPECT_EQ(memory.counts.at("beach"), 2);
  EXPECT_EQ(memory.pairs.at("beach|sunset"), 2);
  EXPECT_EQ(memory.pairs.at("palm|sunset"), 1);

  // Canonically equivalent spellings are one keyword, stored composed.
  memory.learn({"caf\u00e9", "Cafe\u0301", "tea"});
  EXPECT_EQ(memory.counts.at("caf\u00e9"), 1);
  EXPECT_EQ(memory.pairs.at("caf\u00e9|tea"), 1);
  EXPECT_EQ(memory.count("cafe\u0301"), 1);
}

TEST(KeywordMemory, FewerThanTwoDistinctKeywordsTeachNothing) {
  // Each list leaves at most one distinct keyword after normalizing. Comparing with a default
  // memory also shows that such a photo does not raise the photo count.
  for (const List& keywords : {List{"Sunset", "sunset"}, List{"", "  ", "\"\""}, List{}, List{"sea"}}) {
    KeywordMemory memory;
    memory.learn(keywords);
    EXPECT_EQ(memory, KeywordMemory()) << keywords.size();
  }
}

TEST(KeywordMemory, OnlyTheFirstThirtyKeywordsInTextOrderFormPairs) {
  List keywords;
  // Pushed in descending order, k139 down to k100, so the test passes only if learn sorts before
  // it picks the first thirty. Every number has three digits, which makes text order the same as
  // numeric order.
  for (int i = 39; i >= 0; --i) keywords.push_back("k" + std::to_string(100 + i));
  KeywordMemory memory;
  memory.learn(keywords);
  EXPECT_EQ(memory.counts.size(), 40u);
  // All 40 keywords are counted, but only k100 to k129 are paired: 30 x 29 / 2 = 435.
  EXPECT_EQ(memory.pairs.size(), 435u);
  EXPECT_TRUE(memory.pairs.contains("k100|k129"));
  EXPECT_FALSE(memory.pairs.contains("k100|k130"));
}

TEST(KeywordMemory, CountReadsTheNormalizedKeyword) {
  const KeywordMemory memory = withCounts({{"sunset", 4}});
  EXPECT_EQ(memory.count(" Sunset"), 4);
  EXPECT_EQ(memory.count("beach"), 0);
}

// Another singular or plural form wins only with a count of at least 2 that is also larger than
// the keyword's own: 'mountain' with 5 beats 'mountains' with 1, while 'glass' and 'glasses' at 3
// each leave the keyword as it is. The answer is normalized even when nothing was learned.
TEST(KeywordMemory, PreferredForm) {
  struct Case {
    KeywordMemory memory;
    const char* keyword;
    const char* expected;
  } cases[] = {
      {withCounts({{"mountain", 5}, {"mountains", 1}}), "Mountains", "mountain"},
      {withCounts({{"mountain", 1}}), "Mountains", "mountains"},  // the better form needs a count of 2
      {withCounts({{"glass", 3}, {"glasses", 3}}), "glasses", "glasses"},  // and more than the keyword
      {withCounts({{"bus", 1}, {"buses", 4}}), "bus", "buses"},
      {withCounts({{"beach", 2}, {"beachs", 3}, {"beaches", 3}}), "beach",
       "beachs"},  // ties: earlier candidate
      {withCounts({{"boxes", 1}, {"box", 2}}), "Boxes", "box"},
      {withCounts({}), " Lake  Shore ", "lake shore"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.memory.preferredForm(c.keyword), c.expected) << c.keyword;
}

// Words are compared inside phrases, group by group, without using any learned counts. For 'summer
// vertical' against 'summer' and 'horizontal', the shared 'summer' settles the first group, and
// the check must still go on to find 'vertical' against 'horizontal'.
TEST(KeywordMemory, Contradicts) {
  struct Case {
    const char* keyword;
    TextSet others;
    bool expected;
  } cases[] = {
      {"sunset beach", {"sunrise"}, true},
      {"indoor pool", {"indoors"}, true},
      {"sunset", {"sunset", "sunrise"}, false},  // a shared word settles the group
      {"beach", {"sunrise", "indoors", "winter"}, false},
      {"sunset", {}, false},
      {"standing man", {"beach", "sitting dog"}, true},
      {"Sunset", {"sunrise"}, false},                       // exact words: callers pass normalized keywords
      {"summer vertical", {"summer", "horizontal"}, true},  // a later group decides
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeywordMemory::contradicts(c.keyword, c.others), c.expected) << c.keyword;
}

// Four beach photos and three towel photos: 'tropical' went with every anchor in every photo, 'coconut'
// and 'ocean' with each anchor in 4 of 7 (beach, sand) or 4 of 4 (palm) photos, 'towel' with only two
// anchors, and the rest are a padded phrase, a generic word, a place and a contradiction.
KeywordMemory beachMemory() {
  // Each learn call is one photo, so 'beach', 'sand' and 'tropical' end with a count of 7, 'palm'
  // with 4 and 'towel' with 3.
  KeywordMemory memory;
  for (int i = 0; i < 4; ++i) {
    memory.learn({"beach", "sand", "palm", "tropical", "ocean", "coconut", "mountain view", "nature", "paris",
                  "sunrise"});
  }
  for (int i = 0; i < 3; ++i) memory.learn({"beach", "sand", "towel", "tropical"});
  return memory;
}

bool isParis(std::string_view word) { return word == "paris"; }

TEST(KeywordMemory, Suggestions) {
  const KeywordMemory memory = beachMemory();
  // 'sunset' was never learned, so it adds no anchor; it is here to keep 'sunrise' out. That
  // leaves three anchors, the fewest with which these tests get any suggestion.
  const List photo{"Beach", "sand", "palm", "sunset"};
  // 'tropical' leads with 7 of 7, 7 of 7 and 4 of 4. 'coconut' and 'ocean' have equal shares, so
  // text order decides between them, and the smaller limit in the next call cuts the list after
  // this ordering.
  EXPECT_EQ(memory.suggestions(photo, 8, isParis), (List{"tropical", "coconut", "ocean"}));
  EXPECT_EQ(memory.suggestions(photo, 2, isParis), (List{"tropical", "coconut"}));
  EXPECT_EQ(memory.suggestions(photo, 0, isParis), List{});
  // Without 'palm' only two anchors lead anywhere.
  EXPECT_EQ(memory.suggestions({"beach", "sand", "sunset"}, 8, isParis), List{});
  // Without the contradicting keyword 'sunrise' comes back; the place test is the caller's.
  EXPECT_EQ(memory.suggestions({"beach", "sand", "palm"}, 8, [](std::string_view) { return false; }),
            (List{"tropical", "coconut", "ocean", "paris", "sunrise"}));
  EXPECT_EQ(KeywordMemory().suggestions(photo, 8, isParis), List{});
}

TEST(KeywordMemory, PairKeysSplitAtTheirFirstBar) {
  KeywordMemory memory = withCounts({{"sea", 3}, {"rock", 3}, {"sand", 3}});
  // "sea|side|zebra" must split into 'sea' and 'side|zebra'; a split at the last bar would lose
  // the anchor. The keys with an empty first half or no bar at all carry the highest counts, yet
  // must add nothing.
  memory.pairs = {
      {"sea|side|zebra", 3}, {"rock|side|zebra", 3}, {"sand|side|zebra", 3}, {"|sea", 9}, {"sea", 9}};
  EXPECT_EQ(memory.suggestions({"sea", "rock", "sand"}, 8, isParis), List{"side|zebra"});
}

TEST(KeywordMemory, FileRoundTripsByteForByte) {
  KeywordMemory memory;
  memory.learn({"Sunset", "Beach"});
  EXPECT_EQ(memory.encoded(),
            R"({"counts":{"beach":1,"sunset":1},"pairs":{"beach|sunset":1},"photos":1,"version":1})");

  memory.learn({"caf\u00e9", "a/b", "say \"hi\"", "zebra", "Beach"});
  // Comparing the bytes as well as the values catches a difference in key order or escaping that
  // decoding alone would hide.
  const std::string bytes = memory.encoded();
  const KeywordMemory back = KeywordMemory::decode(bytes);
  EXPECT_EQ(back, memory);
  EXPECT_EQ(back.encoded(), bytes);
  EXPECT_EQ(KeywordMemory().encoded(), R"({"counts":{},"pairs":{},"photos":0,"version":1})");
}

TEST(KeywordMemory, FileReading) {
  // Unknown members are ignored, and keys are composed so that lookups find them.
  const KeywordMemory read =
      KeywordMemory::decode(R"({"counts":{"cafe\u0301":2},"extra":[1],"pairs":{},"photos":7,"version":3})");
  EXPECT_EQ(read.count("caf\u00e9"), 2);
  EXPECT_EQ(read.photos, 7);
  EXPECT_EQ(read.version, 3);

  // In order: a missing member, a text for a number, a fraction, a value above the signed 64-bit
  // range, null and an array for an object, an array at the top, a missing closing brace and an
  // empty file.
  const char* unreadable[] = {
      R"({"counts":{},"pairs":{},"version":1})",
      R"({"counts":{"sunset":"3"},"pairs":{},"photos":1,"version":1})",
      R"({"counts":{},"pairs":{},"photos":1.5,"version":1})",
      R"({"counts":{},"pairs":{"a|b":18446744073709551615},"photos":1,"version":1})",
      R"({"counts":null,"pairs":{},"photos":1,"version":1})",
      R"({"counts":[],"pairs":{},"photos":1,"version":1})",
      R"([{"counts":{},"pairs":{},"photos":1,"version":1}])",
      R"({"counts":{},"pairs":{},"photos":1,"version":1)",
      "",
  };
  for (const char* bytes : unreadable) {
    EXPECT_THROW(KeywordMemory::decode(bytes), LearningFileError) << bytes;
  }
}

TEST(KeywordMemory, CountsFromAFileStopAtTheLargestValue) {
  KeywordMemory memory = KeywordMemory::decode(
      R"({"counts":{"sea":9223372036854775807},"pairs":{"boat|sea":9223372036854775807},"photos":9223372036854775807,"version":1})");
  // Adding one to these values would overflow a signed integer, so learn has to hold them at the
  // maximum. The pair is found although 'sea' comes first here, because its key is built in text
  // order.
  memory.learn({"sea", "boat"});
  EXPECT_EQ(memory.count("sea"), INT64_MAX);
  EXPECT_EQ(memory.pairs.at("boat|sea"), INT64_MAX);
  EXPECT_EQ(memory.photos, INT64_MAX);
}

}  // namespace
}  // namespace tavimond
