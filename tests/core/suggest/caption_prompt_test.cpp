/*
 * Compares the complete prompt text, character for character, with a fixed base plus the tail
 * expected for each set of hints. The place, the date and the editorial note are independent
 * parts, added in that order and left out when their hint is missing or unusable.
 */
#include "core/suggest/caption_prompt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tavimond::CaptionPrompt {
namespace {

// This is a second copy of the wording, so a change to the prompt has to be made here too.
const std::string kBase =
    "You write metadata for a stock photo agency. Look at the photo and answer in exactly three lines, no "
    "other text:\n"
    "Title: ...\n"
    "Description: ...\n"
    "Keywords: keyword, keyword, keyword\n"
    "- title: under 70 characters, the main subject first, plain and factual, in sentence case.\n"
    "- description: one sentence under 200 characters saying what is in the photo.\n"
    "- keywords: 25 to 40 lowercase keywords, most important first: the subject, then the setting, then "
    "concepts a "
    "buyer would search for. One idea per keyword. Write each keyword once. No near-repeats such as \"desert "
    "view\" "
    "next to \"desert\".\n"
    "- Never name a person, even a famous one. Describe people by what they are doing.\n"
    "- Name a species, a building or a place only if you are certain. Otherwise use the general word, such "
    "as "
    "\"shark\" or \"clock tower\".\n"
    "- Do not mention cameras, lenses or photography terms, or anything you cannot see.";

// A hex escape swallows any hex digits after it; \x8E ends properly here because the next letter,
// l, is not one.
const Place kParis{"Paris", "\xC3\x8Ele-de-France", "France", "FR", 1.2};
// The country text is "USA", but the prompt is expected to say "United States": the code US
// decides, not this text.
const Place kAustin{"Austin", "Texas", "USA", "US", 0};
const std::string kEditorial =
    "\nThis is an editorial photo: describe what happens factually, without opinion.";

TEST(CaptionPrompt, TextForHintCombinations) {
  struct Case {
    Hints hints;
    std::string tail;
  };
  // A date needs a year and a month from 1 to 12, so months 0 and 13 add nothing. Years are
  // printed plainly, without padding: 987 and -5 stay as they are. The lower-case code "us" does
  // not count as US, so Geneva's region is left out and its country named.
  const std::vector<Case> cases = {
      {{}, ""},
      {{kParis, 12, 2024, true},
       "\nFact: the photo was taken in or near Paris, France. Use this place name in the keywords and do not "
       "guess "
       "any other place.\nFact: it was taken in December 2024." +
           kEditorial},
      {{kAustin, std::nullopt, std::nullopt, false},
       "\nFact: the photo was taken in or near Austin, Texas, United States. Use this place name in the "
       "keywords "
       "and do not guess any other place."},
      {{Place{"Gen\xC3\xA8ve", "Geneva", "Switzerland", "us", 0}, std::nullopt, std::nullopt, false},
       "\nFact: the photo was taken in or near Gen\xC3\xA8ve, Switzerland. Use this place name in the "
       "keywords "
       "and do not guess any other place."},
      {{std::nullopt, 1, 987, false}, "\nFact: it was taken in January 987."},
      {{std::nullopt, 6, 12000, false}, "\nFact: it was taken in June 12000."},
      {{std::nullopt, 3, -5, false}, "\nFact: it was taken in March -5."},
      {{std::nullopt, 0, 2024, false}, ""},
      {{std::nullopt, 13, 2024, false}, ""},
      {{std::nullopt, 5, std::nullopt, false}, ""},
      {{std::nullopt, std::nullopt, 2024, false}, ""},
      {{std::nullopt, std::nullopt, std::nullopt, true}, kEditorial},
  };
  for (const auto& c : cases) {
    const std::string prompt = text(c.hints);
    EXPECT_EQ(prompt, kBase + c.tail);
    // Each added part starts with its own line break, so the prompt must not end with one.
    EXPECT_NE(prompt.back(), '\n');
  }
  // Nine breaks make ten lines; this catches a break lost while the long literal is rewrapped.
  EXPECT_EQ(std::count(kBase.begin(), kBase.end(), '\n'), 9);
}

}  // namespace
}  // namespace tavimond::CaptionPrompt
