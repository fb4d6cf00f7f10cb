#include "core/suggest/suggestion_polish.hpp"

#include <gtest/gtest.h>

namespace tavimond {
// Readable failure output for removed keywords.
void PrintTo(const Suggestion::Removed& r, std::ostream* os) {
  *os << r.keyword << " (" << Suggestion::reasonText(r.reason) << ")";
}
}  // namespace tavimond

namespace tavimond::SuggestionPolish {
namespace {

using Reason = Suggestion::Reason;
using List = std::vector<std::string>;
using Removed = std::vector<Suggestion::Removed>;

Suggestion run(const List& keywords, std::string_view title = "Harbour",
               std::string_view description = "Boats.", bool dropGeneric = true) {
  return polish(title, description, keywords, dropGeneric);
}

TEST(SuggestionPolish, FirstPassRules) {
  auto s = run({"Sea", " sea ", "SEA", "Canon", "canon", "nikon dslr", "Travel", "boat"});
  EXPECT_EQ(s.keywords, (List{"sea", "boat"}));
  EXPECT_EQ(s.removed, (Removed{{"sea", Reason::duplicate},
                                {"canon", Reason::cameraBrand},
                                {"nikon dslr", Reason::cameraBrand},
                                {"travel", Reason::generic}}));

  auto keepGeneric = run({"travel", "travel view", "sea"}, "Harbour", "Boats.", false);
  EXPECT_EQ(keepGeneric.keywords, (List{"travel", "sea"}));
  EXPECT_EQ(keepGeneric.removed, (Removed{{"travel view", Reason::padding}}));
}

TEST(SuggestionPolish, UnsupportedClaims) {
  struct Case {
    const char* description;
    std::string keyword;
    bool kept;
  } cases[] = {
      {"Boats in a harbour.", "sunset sky", false}, {"Boats at dusk.", "sunset sky", true},
      {"A dark skyline.", "sunset", true},  // the phrase may end inside a longer word
      {"Frost on the grass.", "icy road", true},    {"Snow on the road.", "icy road", false},
      {"A snowy road.", "frozen lake", true},       {"A lake.", "frozen lake", false},
  };
  for (const auto& c : cases) {
    auto s = run({c.keyword, "lake"}, "Title", c.description);
    EXPECT_EQ(s.keywords.size() == 2, c.kept) << c.description << " / " << c.keyword;
    if (!c.kept) {
      EXPECT_EQ(s.removed, (Removed{{c.keyword, Reason::unsupported}})) << c.description;
    }
  }
}

TEST(SuggestionPolish, PaddingWords) {
  auto s = run({"desert", "desert view", "beach photography", "view", "sea scenery", "travel shot"});
  EXPECT_EQ(s.keywords, (List{"desert", "view", "sea scenery"}));
  // "travel shot" pads a generic word even though generic words were taken out before.
  EXPECT_EQ(s.removed, (Removed{{"desert view", Reason::padding},
                                {"beach photography", Reason::padding},
                                {"travel shot", Reason::padding}}));
}

TEST(SuggestionPolish, CrowdedHeads) {
  // Five keywords begin with "lake": the long ones go whether or not "lake" is a keyword itself.
  auto longOnes = run({"lake shore", "lake trail", "lake house", "lake district walk", "lake boat hire"});
  EXPECT_EQ(longOnes.keywords, (List{"lake shore", "lake trail", "lake house"}));

  // "lake" is a keyword: padded pairs go; tails repeated by other keywords go; when those are more than
  // half of the pairs, pairs whose tail the text never uses go too.
  auto tails = run({"lake", "lake calm", "lake blue", "lake nature", "lake mountain", "lake pier", "mountain",
                    "lake boat"},
                   "Boat on a lake", "A boat.");
  EXPECT_EQ(tails.keywords, (List{"lake", "mountain", "lake boat"}));
  EXPECT_EQ(tails.removed, (Removed{{"lake calm", Reason::padding},
                                    {"lake blue", Reason::padding},
                                    {"lake nature", Reason::padding},
                                    {"lake mountain", Reason::padding},
                                    {"lake pier", Reason::padding}}));

  auto onlyTwo = run({"lake", "lake calm", "lake blue", "lake pier", "lake shore"});
  EXPECT_EQ(onlyTwo.keywords, (List{"lake", "lake pier", "lake shore"}));
}

TEST(SuggestionPolish, PluralsCapAndPeople) {
  auto s = run({"boats", "boat", "glass", "glasses", "bus", "buses"});
  EXPECT_EQ(s.keywords, (List{"boats", "glass", "bus"}));
  EXPECT_EQ(s.removed,
            (Removed{{"boat", Reason::plural}, {"glasses", Reason::plural}, {"buses", Reason::plural}}));

  List sixty;
  for (int i = 0; i < 59; ++i) sixty.push_back("word" + std::to_string(i) + "x");
  sixty.push_back("young woman");
  auto capped = run(sixty);
  EXPECT_EQ(capped.keywords.size(), 50u);
  EXPECT_TRUE(capped.removed.empty());
  EXPECT_FALSE(capped.showsPeople);  // the person keyword was cut at 50
  EXPECT_TRUE(run({"woman walking"}).showsPeople);
}

// "no people" is on most landscapes: a keyword that denies people names none.
TEST(SuggestionPolish, PeopleUnlessTheKeywordDeniesThem) {
  const std::pair<const char*, bool> cases[] = {
      {"woman walking", true},        {"no people", false},
      {"No  People", false},          {"nobody", false},
      {"without people", false},      {"no person", false},
      {"not a person", false},        {"without any tourists", false},
      {"unpopulated", false},         {"empty of people", false},
      {"free of crowd", false},       {"free people", true},
      {"woman with no makeup", true}, {"man without hat", true},
      {"no makeup woman", true},      {"no people near a tourist", true},  // the tourist is not denied
  };
  for (const auto& [keyword, people] : cases) {
    EXPECT_EQ(run({"lake", keyword}).showsPeople, people) << keyword;
  }
  EXPECT_TRUE(run({"no people", "couple"}).showsPeople);
}

// Wider negations: a filler between the negation and the people word, a denying word after it, and a
// negation carried over "or" and "nor". The word list stays as it was.
TEST(SuggestionPolish, PeopleDeniedByWiderNegations) {
  struct Case {
    const char* keyword;
    bool before;  // what the rule gave before these forms
    bool people;
  };
  const Case cases[] = {
      {"no single person", true, false},
      {"without a single person", true, false},
      {"no visible people", true, false},
      {"people absent", true, false},
      {"crowd free", true, false},
      {"no man or woman", true, false},
      {"neither man nor woman", true, false},
      {"no cars or people", true, false},
      // Unchanged: the words alone, a sport, and a denial that ends before the people word.
      {"single woman", true, true},
      {"visible people", true, true},
      {"man or woman", true, true},
      {"man free climbing", true, true},
      {"crowd free beach", true, true},
      {"absent people", true, true},
      {"woman or no man", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run({"lake", c.keyword}).showsPeople, c.people) << c.keyword << " (before: " << c.before << ")";
  }
}

TEST(SuggestionPolish, TitleAndDescription) {
  struct Case {
    std::string raw;
    bool sentence;
    std::string expected;
  } cases[] = {
      {"\"Old  harbour\n at dawn\"", false, "Old harbour at dawn"},
      {"\xE2\x80\x9C"
       "Old harbour"
       "\xE2\x80\x9D",
       false, "Old harbour"},
      {"a quiet harbour...", false, "A quiet harbour"},
      {std::string(30, 'a') + " " + std::string(45, 'b'), false, "A" + std::string(29, 'a')},
      {std::string(75, 'x'), false, "X" + std::string(69, 'x')},
      {"boats in a harbour", true, "Boats in a harbour."},
      {"Boats in a harbour!", true, "Boats in a harbour!"},
      {"9 boats", true, "9 boats."},
      {"\xC3\x9F"
       "ig",
       false, "SSig"},
      // Spaces inside the quotes go with them; a quoted blank stays empty.
      {"\" Old harbour \"", false, "Old harbour"},
      {"\xE2\x80\x9C Boats in a harbour \xE2\x80\x9D", true, "Boats in a harbour."},
      {"\" \"", true, ""},
      {"' \"", false, ""},
  };
  for (const auto& c : cases) {
    auto s = polish(c.sentence ? "" : c.raw, c.sentence ? c.raw : "", {}, true);
    EXPECT_EQ(c.sentence ? s.description : s.title, c.expected) << c.raw;
  }

  // A cut description loses a trailing comma before its period; one of exactly 200 characters gets none.
  const std::string longText = std::string(190, 'a') + ", bbbbbbbbbbbbbbbbbbbb";
  EXPECT_EQ(polish("", longText, {}, true).description, "A" + std::string(189, 'a') + ".");
  const std::string exact(200, 'c');
  EXPECT_EQ(polish("", exact, {}, true).description, "C" + std::string(199, 'c'));
}

TEST(SuggestionPolish, EmptyInput) {
  EXPECT_EQ(polish("", "", {}, true), (Suggestion{"", "", {}, {}, false}));
}

}  // namespace
}  // namespace tavimond::SuggestionPolish
