/*
 * Checks how keywords are cleaned, from single text to whole list. Normalising trims, lower-cases
 * and drops invisible characters; splitting cuts text into pieces and normalises them; cleaning
 * sorts a list into kept, repeated and generic keywords. The plain form is a separate, stricter
 * folding to ASCII.
 */
#include "core/keywords/keywords.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavimond {
namespace {

using Strings = std::vector<std::string>;

// The same word in two byte sequences: one character U+00E9, or e followed by the combining accent
// U+0301. They are canonically equivalent but unequal as strings.
const std::string kCafeComposed = "caf\u00E9";
const std::string kCafeDecomposed = "cafe\u0301";

// Quotes are stripped at the ends only, so 'rock'n'roll' keeps its inner apostrophes and a full
// stop before a closing quote stays. A carriage return vanishes where a line feed becomes a space.
// A capital sigma at the end of a word gives the ordinary small sigma, not the final form.
TEST(KeywordsNormalize, TrimsCollapsesDropsInvisiblesAndLowercases) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  \u201CSunset  Beach\u201D  ", "sunset beach"},
      {"'rock'n'roll'", "rock'n'roll"},
      {"\u201CEiffel Tower.\u201D", "eiffel tower."},
      {"\"` \u2018Quoted\u2019 '\"", "quoted"},
      // Invisible scalars join their neighbours; tab, line feed and no-break space become one space.
      {"sea\u200Bside", "seaside"},
      {"sea\rside", "seaside"},
      {"sea\u000B\u000C\u0085\u200D\u2060\uFEFFside", "seaside"},
      {"sea\tside", "sea side"},
      {"sea\nside", "sea side"},
      {"sea\u00A0side", "sea side"},
      {"sea \t\u2028 side", "sea side"},
      {"\u2029  sea side \u3000", "sea side"},
      // Nothing but spaces, quotes and invisibles.
      {" \u200B\"\u2019\r\uFEFF ", ""},
      {"", ""},
      // Per-scalar lower-casing, no language rules.
      {"\u0130STANBUL", "i\u0307stanbul"},
      {"\u03A3\u039F\u03A3", "\u03C3\u03BF\u03C3"},
      {"STRASSE", "strasse"},
  };
  for (const auto& c : cases) EXPECT_EQ(Keywords::normalize(c.in), c.out) << c.in;
}

// A tab is no separator: it becomes a space inside the keyword. Pieces that are empty are left
// out, and repeats are kept for the cleaning step to count.
TEST(KeywordsSplit, CutsAtEverySeparatorAndKeepsRepeats) {
  struct Case {
    std::string in;
    Strings out;
  } cases[] = {
      {"Beach, sea;;SKY|sun\r\nwave", {"beach", "sea", "sky", "sun", "wave"}},
      {",,;", {}},
      {"", {}},
      {"sea, Sea", {"sea", "sea"}},
      {"new york\tcity", {"new york", "city"}},
      {"\u201Ctokyo\u201D, \u6771\u4EAC", {"tokyo", "\u6771\u4EAC"}},
      {"sea\u200B, side", {"sea", "side"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Keywords::split(c.in), c.out) << c.in;
}

TEST(KeywordsClean, RemovesEmptiesRepeatsAndOnRequestGenericWords) {
  const Strings list{"Beach", "beach ", "", "Travel", "travel", "sea"};

  Keywords::Cleaned dropped = Keywords::clean(list, true);
  // Of the 6 given, 2 are kept, 2 are repeats, 1 is generic and the empty one appears in the count
  // alone. The second travel is listed as a repeat, not as generic a second time.
  EXPECT_EQ(dropped, (Keywords::Cleaned{6, {"beach", "sea"}, {"beach", "travel"}, {"travel"}}));

  Keywords::Cleaned kept = Keywords::clean(list, false);
  EXPECT_EQ(kept, (Keywords::Cleaned{6, {"beach", "travel", "sea"}, {"beach", "travel"}, {}}));
}

TEST(KeywordsClean, GenericMeansTheWholeKeyword) {
  Keywords::Cleaned cleaned = Keywords::clean(Strings{"summer holiday", "Outdoors", "  NATURE "}, true);
  EXPECT_EQ(cleaned.keywords, Strings{"summer holiday"});
  EXPECT_EQ(cleaned.generic, (Strings{"outdoors", "nature"}));
}

TEST(KeywordsClean, CanonicallyEquivalentKeywordsAreRepeats) {
  // The first spelling stays. Repeats are listed in their own normalised spelling, so the
  // decomposed form comes back as it was and the upper-case one as the composed form.
  Keywords::Cleaned cleaned = Keywords::clean(Strings{kCafeComposed, kCafeDecomposed, "CAF\u00C9"}, false);
  EXPECT_EQ(cleaned.keywords, Strings{kCafeComposed});
  EXPECT_EQ(cleaned.duplicates, (Strings{kCafeDecomposed, kCafeComposed}));
}

TEST(KeywordsClean, TextCountsTheNonEmptyPieces) {
  Keywords::Cleaned cleaned = Keywords::cleanText("a, , b", false);
  // Empty pieces are gone before counting, so this is 2 and not 3; a list passed directly counts
  // its empty entries.
  EXPECT_EQ(cleaned.input, 2);
  EXPECT_EQ(cleaned.keywords, (Strings{"a", "b"}));
  EXPECT_EQ(Keywords::cleanText("", true), Keywords::Cleaned{});
}

// Runs of other characters become one space, and spaces at the ends are removed. Upper-case
// letters aren't folded but treated as such other characters, so Paris loses its P; text has to be
// lower-cased beforehand to keep them. Some letters become pairs, as æ gives ae and þ gives th.
TEST(KeywordsPlain, FoldsToAsciiLettersDigitsAndSingleSpaces) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {kCafeComposed, "cafe"},
      {kCafeDecomposed, "cafe"},
      {"stra\u00DFe", "strasse"},
      {"cr\u00E8me br\u00FBl\u00E9e", "creme brulee"},
      {"\u0142\u00F3d\u017A", "lodz"},
      {"sm\u00F8rrebr\u00F8d", "smorrebrod"},
      {"\u00E6\u0153\u0111\u00F0\u00FE\u0131", "aeoeddthi"},
      {"rock'n'roll", "rock n roll"},
      {"new-york  city", "new york city"},
      {"-hello-", "hello"},
      {"  sea\r\nside  ", "sea side"},
      {"\u6771\u4EAC", ""},
      {"", ""},
      {"Paris", "aris"},
      {"\u00C6ble", "ble"},  // upper-case forms are not letter pairs
      {"route 66", "route 66"},
      // A digit or letter that carries a mark outside the combining block is not plain.
      {"room 1\uFE0F\u20E3 view", "room view"},
      {"a\u20DD b", "b"},
      {"tokyo \u6771\u4EAC tower", "tokyo tower"},
  };
  for (const auto& c : cases) EXPECT_EQ(Keywords::plain(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavimond
