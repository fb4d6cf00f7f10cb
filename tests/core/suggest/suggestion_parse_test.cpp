/*
 * Feeds model answers to the parser and to the check that notices a keyword list going nowhere.
 * The parser accepts labelled lines, a complete JSON object, or the usable pieces of a broken one,
 * and each form has its own minimum before it counts as an answer. The stall check looks at the
 * text so far and counts finished keywords, so it can be called again and again while an answer
 * grows. Both are tested just below and at their limits.
 */
#include "core/suggest/suggestion_polish.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tavimond::SuggestionPolish {
namespace {

using Keywords = std::vector<std::string>;

// An empty `expected` means that the answer must be rejected as a whole, which differs from a
// Parsed with empty fields.
struct ParseCase {
  const char* name;
  std::string answer;
  std::optional<Parsed> expected;
};

TEST(SuggestionParse, Answers) {
  // Labelled lines need a title and three keywords that hold more than punctuation or emoji;
  // complete JSON passes with two keywords and even without a title. Broken JSON needs a title and
  // five closed strings: in the row ending in "f the last one has no closing quote, so a to e are
  // the five, whereas the row ending in "e has just four and is rejected. Reading past the array
  // takes the value "e" but not the key "x".
  const ParseCase cases[] = {
      {"plain lines",
       "Title: Old harbour at dawn\nDescription: Boats moored in a small harbour.\nKeywords: harbour, boat, "
       "sea, dawn",
       Parsed{"Old harbour at dawn", "Boats moored in a small harbour.", {"harbour", "boat", "sea", "dawn"}}},
      {"wrapped keyword list", "Title: Harbour\nKeywords: sea, boat,\nharbour, dawn\nfishing",
       Parsed{"Harbour", "", {"sea", "boat", "harbour", "dawn", "fishing"}}},
      {"markdown labels", "**Title:** Old harbour\n## Keywords: sea, boat, dawn",
       Parsed{"Old harbour", "", {"sea", "boat", "dawn"}}},
      {"list item and upper case", "- title: Old harbour\r\nKEYWORDS: sea, boat, dawn",
       Parsed{"Old harbour", "", {"sea", "boat", "dawn"}}},
      {"numbered line is a continuation", "Title: Harbour\nKeywords: sea, boat\n1. Title: Old harbour",
       Parsed{"Harbour", "", {"sea", "boat", "1. title: old harbour"}}},
      {"prompt echo then the real answer",
       "Title: ...\nDescription: ...\nKeywords: keyword, keyword, keyword\n"
       "Title: Red tram\nDescription: Under 70 characters, in sentence case\nDescription: A tram.\n"
       "Keywords: tram, street, city",
       Parsed{"Red tram", "A tram.", {"tram", "street", "city"}}},
      {"first values win", "Title: One\nTitle: Two\nKeywords: a, b, c\nKeywords: d, e, f",
       Parsed{"One", "", {"a", "b", "c"}}},
      // A value of quotation marks and blanks is no value, so that a later real one wins. Before, the
      // first gave the title `" "` (an empty title once polished), the description `“ ”` and no keywords.
      {"quoted blank title", "Title: \" \"\nTitle: Old harbour at dawn\nKeywords: a, b, c",
       Parsed{"Old harbour at dawn", "", {"a", "b", "c"}}},
      {"quoted empty title", "**Title:** \"\"\nTitle: 'Old harbour'\nKeywords: a, b, c",
       Parsed{"'Old harbour'", "", {"a", "b", "c"}}},
      {"curly-quoted blank description and keywords",
       "Title: T\nDescription: \u201C \u201D\nKeywords: ''\nDescription: Boats.\nKeywords: a, b, c",
       Parsed{"T", "Boats.", {"a", "b", "c"}}},
      {"only blank quoted titles", "Title: \"\"\nKeywords: a, b, c", std::nullopt},
      {"punctuation and emoji keywords do not count",
       "Title: Sea\nKeywords: sea, !!!, \xF0\x9F\x8C\x8A, boat", std::nullopt},
      {"two keywords and no JSON", "Title: Sea\nKeywords: sea, boat", std::nullopt},
      {"json with two keywords", R"(Sure! {"title": "Sea", "keywords": ["sea", "boat"]})",
       Parsed{"Sea", "", {"sea", "boat"}}},
      {"json keyword string is split", R"({"title": "Sea", "description": 5, "keywords": "sea, boat; dawn"})",
       Parsed{"Sea", "", {"sea", "boat", "dawn"}}},
      {"json with nothing usable", R"({"title": "", "keywords": 3})", std::nullopt},
      {"json keywords of other kinds are skipped", R"({"keywords": ["a", 1, null, "b"]})",
       Parsed{"", "", {"a", "b"}}},
      {"cut-off json with two keywords", R"({"title": "Sea", "keywords": ["sea", "boat"])", std::nullopt},
      {"salvage of five complete keywords",
       R"(x {"title": "Say \"hi\"", "description": "Bad \q escape", "keywords": ["a", "b", "c", "d", "e", "f)",
       Parsed{"Say \"hi\"", "Bad \\q escape", {"a", "b", "c", "d", "e"}}},
      {"salvage needs five", R"({"title": "Sea", "keywords": ["a", "b", "c", "d", "e)", std::nullopt},
      {"salvage reads on past the array",
       R"({"title": "T", "keywords": ["a", "b", "c", "d"], "x": "e", "y": 1)",
       Parsed{"T", "", {"a", "b", "c", "d", "e"}}},
      {"salvage needs a title", R"({"keywords": ["a", "b", "c", "d", "e", "f"],)", std::nullopt},
      {"nothing at all", "I cannot help with that.", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.answer), c.expected) << c.name;
  }
}

// The description that parse() reads from `line`, between a title and a keyword line.
std::string descriptionOf(const std::string& line) {
  // The title and the three keywords make the answer acceptable by themselves, so whatever the
  // description line holds cannot get it rejected.
  const auto parsed = parse("Title: T\n" + line + "\nKeywords: a, b, c");
  // The marker keeps a rejected answer apart from an accepted one with an empty description.
  return parsed ? parsed->description : "<no answer>";
}

TEST(SuggestionParse, LabelledLinesReadAsTheLinePatternSays) {
  const std::string lines[] = {
      "Description:   Boats  in a harbour  **",
      "**Description:**\u00A0Boats\u3000",
      "__description__ : _Boats_ ",
      "- # DESCRIPTION :Boats",
      "Description: a**b * * _",
      "Description: \u2007Boats\u202F\u205F\u1680",
      "Description: Boats\u200B",  // a zero-width space is no white space
      "Description: \uFEFFBoats\u180E",
      "Description: \" Boats \"",
      "Description:" + std::string(300, ' ') + "Boats" + std::string(300, '*') + "at dawn" +
          std::string(300, ' '),
      "Descriptions: Boats",
      "Description **",
  };
  for (const std::string& line : lines) {
    // The expected value comes from the pattern's second group and not from fixed strings, so the
    // parser and the pattern have to change together. A line that the pattern does not match must
    // leave the description empty.
    const auto m = linePattern().firstMatch(line);
    EXPECT_EQ(descriptionOf(line), m ? m->group(2) : "") << line;
  }
}

// Long runs of spaces or asterisks inside a value once took seconds to read (the pattern backtracked
// over each run at every step); they read like short ones.
TEST(SuggestionParse, LongRunsOfDecoration) {
  const std::string spaces(20000, ' '), stars(20000, '*');
  // The run between the words belongs to the value and is kept in full, all 20000 characters; the
  // run at the end is dropped.
  EXPECT_EQ(descriptionOf("Description: Boats" + spaces + "at dawn" + spaces), "Boats" + spaces + "at dawn");
  EXPECT_EQ(descriptionOf(stars + "Description:" + stars + "Boats" + stars + "at dawn" + stars),
            "Boats" + stars + "at dawn");
  // Without a colon there is no label, however long the run of spaces that has to be read to find
  // that out.
  EXPECT_EQ(descriptionOf("Description" + spaces + "Boats"), "");
}

// Every entry ends in a comma, so all of them count as finished. keywordList(3, 12) gives word0,
// word1, word2 and then word0 twelve more times.
std::string keywordList(int distinct, int repeatsAtEnd) {
  std::string s = "Title: T\nKeywords: ";
  for (int i = 0; i < distinct; ++i) s += "word" + std::to_string(i) + ", ";
  for (int i = 0; i < repeatsAtEnd; ++i) s += "word0, ";
  return s;
}

TEST(SuggestionParse, KeywordsStalled) {
  EXPECT_FALSE(keywordsStalled("Keywords: sea, sea"));
  EXPECT_FALSE(
      keywordsStalled("Title: sea, sea, sea, sea, sea, sea, sea, sea, sea, sea, sea, sea, sea, sea"));
  // The limits are twelve repeats in a row or 45 finished keywords; 11 and 44 must still pass.
  EXPECT_TRUE(keywordsStalled(keywordList(3, 12)));
  EXPECT_FALSE(keywordsStalled(keywordList(3, 11)));
  EXPECT_TRUE(keywordsStalled(keywordList(45, 0)));
  EXPECT_FALSE(keywordsStalled(keywordList(44, 0)));
  // The first 19 characters are "Title: T", the line break and "Keywords: ", so the cut leaves the
  // bare list to go behind a label in bold.
  EXPECT_TRUE(keywordsStalled("**Keywords**: " + keywordList(45, 0).substr(19)));
  // Separators with nothing between them change nothing; the unfinished tail never counts.
  EXPECT_FALSE(keywordsStalled(keywordList(44, 0) + ",,;\n" + "word44"));
}

TEST(SuggestionParse, StallTestOnGrowingStreamedAnswer) {
  // Feed a realistic answer comma by comma, as the engine does while streaming: it stalls exactly when
  // the twelfth repeat in a row is finished.
  std::string answer =
      "Title: Lighthouse on a rocky coast\nDescription: A white lighthouse.\nKeywords: lighthouse, coast";
  // The answer already holds one "coast", which is no repeat; the loop adds repeats one to eleven.
  for (int i = 0; i < 11; ++i) {
    answer += ", coast";
    // The comma goes on a temporary copy: it finishes the last keyword for the check without
    // leaving a double comma in the growing answer.
    EXPECT_FALSE(keywordsStalled(answer + ","));
  }
  answer += ", coast,";
  EXPECT_TRUE(keywordsStalled(answer));
}

}  // namespace
}  // namespace tavimond::SuggestionPolish
