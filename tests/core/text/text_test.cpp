/*
 * Checks that the text functions work on characters and code points rather than bytes, with
 * non-ASCII input spelled out as UTF-8 in hex. Equality, ordering and canonical keys treat
 * composed and decomposed forms as the same text, while counting and cutting follow grapheme
 * clusters. The regex tests at the end differ: their offsets are in bytes of the UTF-8 subject.
 */
#include "core/text/text.hpp"
#include "core/text/regex.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tavimond::text {
namespace {

const std::string kComposedE = "\xC3\xA9";                           // é U+00E9
const std::string kDecomposedE = "e\xCC\x81";                        // e + U+0301
const std::string kFlagFrance = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // regional indicators F R

TEST(Text, CanonicallyEquivalentTextsAreOneKey) {
  EXPECT_TRUE(canonicallyEqual("caf" + kComposedE, "caf" + kDecomposedE));
  // std::set and std::map compare raw bytes here, so the two spellings meet in one entry only
  // through canonicalKey.
  std::set<std::string> seen{canonicalKey("caf" + kComposedE)};
  EXPECT_TRUE(seen.count(canonicalKey("caf" + kDecomposedE)));
  std::map<std::string, int> counts;
  ++counts[canonicalKey(kDecomposedE)];
  ++counts[canonicalKey(kComposedE)];
  EXPECT_EQ(counts.size(), 1u);
}

// CR LF is one cluster, so a, CR, LF, b counts 3 from 4 bytes, and the family emoji counts 1 from
// five scalars.
TEST(Text, CountsExtendedGraphemeClusters) {
  struct Case {
    std::string text;
    std::size_t count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {kDecomposedE, 1},
      {kFlagFrance, 1},
      {"\r\n", 1},
      {"a\r\nb", 3},
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // family ZWJ sequence
      {"\xE6\x9D\xB1\xE4\xBA\xAC", 2},                                                  // 東京
  };
  for (const auto& c : cases) EXPECT_EQ(characterCount(c.text), c.count) << c.text;
}

TEST(Text, PrefixNeverSplitsACharacter) {
  EXPECT_EQ(prefixCharacters(kFlagFrance + "ab", 1), kFlagFrance);
  EXPECT_EQ(prefixCharacters("x" + kDecomposedE + "y", 2), "x" + kDecomposedE);
  EXPECT_EQ(prefixCharacters("abc", 10), "abc");
  EXPECT_EQ(prefixCharacters("abc", 0), "");
  EXPECT_EQ(characters("a" + kFlagFrance).size(), 2u);
}

TEST(Text, LowercasesEachScalarWithoutContext) {
  // One scalar may become two: 2 bytes in, 3 bytes out, so the result can be longer than the
  // input.
  EXPECT_EQ(lowercased("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot above
  EXPECT_EQ(lowercased("\xCE\xA3\xCE\x9F\xCE\xA3"), "\xCF\x83\xCE\xBF\xCF\x83");  // ΣΟΣ -> σοσ (no final ς)
  EXPECT_EQ(lowercased("ABC \xC3\x89t\xC3\xA9"), "abc \xC3\xA9t\xC3\xA9");
}

TEST(Text, WhitespaceSets) {
  EXPECT_TRUE(isWhitespace(U'\t'));
  EXPECT_TRUE(isWhitespace(U' '));
  EXPECT_TRUE(isWhitespace(0x00A0));
  EXPECT_TRUE(isWhitespace(0x3000));
  EXPECT_FALSE(isWhitespace(U'\n'));
  EXPECT_FALSE(isWhitespace(0x200B));  // zero-width space is a format character
  for (char32_t c : {U'\n', U'\v', U'\f', U'\r', char32_t{0x85}, char32_t{0x2028}, char32_t{0x2029}}) {
    EXPECT_TRUE(isWhitespaceOrNewline(c)) << static_cast<unsigned>(c);
    EXPECT_FALSE(isWhitespace(c)) << static_cast<unsigned>(c);
  }
  // The newline at the end is not in this set and stops the trim, so the no-break space before it
  // stays too.
  EXPECT_EQ(trimWhitespace("\t a b\xC2\xA0\n"), "a b\xC2\xA0\n");
  EXPECT_EQ(trimWhitespaceAndNewlines("\t a b\xC2\xA0\n"), "a b");
}

TEST(Text, OrdersByCodePointOfComposedText) {
  EXPECT_TRUE(codePointLess("Zebra", "apple"));   // upper case sorts first
  EXPECT_TRUE(codePointLess("z", kDecomposedE));  // é (U+00E9) after z even when decomposed
  EXPECT_FALSE(codePointLess(kComposedE, kDecomposedE));
  // In UTF-16 the emoji starts with 0xD83D and would sort before 0xFFFD, so this fails if code
  // units are compared instead of code points.
  EXPECT_TRUE(codePointLess("\xEF\xBF\xBD", "\xF0\x9F\x98\x80"));  // U+FFFD before U+1F600
}

TEST(Text, ScalarsRoundTripAndRepairBadUtf8) {
  EXPECT_EQ(utf8(scalars("a" + kFlagFrance)), "a" + kFlagFrance);
  EXPECT_EQ(scalars("a\xFF"), (std::u32string{U'a', 0xFFFD}));
  EXPECT_FALSE(isValidUtf8("\xC3"));
  EXPECT_TRUE(isValidUtf8(kComposedE));
}

TEST(Regex, ReportsByteOffsetsAndGroups) {
  Regex r("(\\w+):\\s*(.*)");
  auto m = r.firstMatch("caf\xC3\xA9: r\xC3\xA9sum\xC3\xA9");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "caf\xC3\xA9");
  EXPECT_EQ(m->group(2), "r\xC3\xA9sum\xC3\xA9");
  // c, a, f, the two bytes of é, the colon and the space make 7; counted in characters it would be
  // 6.
  EXPECT_EQ(m->groups[2].begin, 7u);
}

TEST(Regex, FlagsAndReplacement) {
  Regex insensitive("^title$", Regex::kCaseInsensitive | Regex::kAnchorsMatchLines);
  EXPECT_TRUE(insensitive.matches("x\nTITLE\ny"));
  EXPECT_FALSE(Regex("^title$").matches("x\ntitle\ny"));
  EXPECT_EQ(Regex("\\s+").replaceAll("a \t b\n\nc", " "), "a b c");
  EXPECT_EQ(Regex("(a)(b)?").allMatches("ab a").size(), 2u);
  // The second match is the lone a at offset 3, where the optional group took no part.
  EXPECT_FALSE(Regex("(a)(b)?").allMatches("ab a")[1].groups[2].matched);
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

}  // namespace
}  // namespace tavimond::text
