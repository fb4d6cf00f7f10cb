/*
 * Starts from a fixed block of rules and appends a sentence for each hint that is usable, so a
 * photo without hints gets the rules alone. The place and date are worded as facts, and the
 * editorial line comes last.
 */
#include "core/suggest/caption_prompt.hpp"

#include "core/keywords/keywords.hpp"

namespace tavimond::CaptionPrompt {
namespace {

// The answer parser knows this wording: it ignores values equal to the placeholders here or
// opening like the title, description and keywords rules, so rewording one means updating
// isPromptEcho() too.
constexpr const char* kRules =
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

// Only the country code "US" brings in the region, giving "name, region, United States"; others
// give "name, country".
std::string placeText(const Place& place) {
  if (place.countryCode == "US") return place.name + ", " + place.region + ", United States";
  return place.name + ", " + place.country;
}

}  // namespace

std::string text(const Hints& hints) {
  std::string out = kRules;
  if (hints.place) {
    out += "\nFact: the photo was taken in or near " + placeText(*hints.place) +
           ". Use this place name in the keywords and do not guess any other place.";
  }
  // The range test guards the array index below, where month 1 reads element 0. A month without a
  // year adds nothing.
  if (hints.month && *hints.month >= 1 && *hints.month <= 12 && hints.year) {
    out += "\nFact: it was taken in " + Keywords::months()[static_cast<std::size_t>(*hints.month - 1)] + " " +
           std::to_string(*hints.year) + ".";
  }
  if (hints.editorial)
    out += "\nThis is an editorial photo: describe what happens factually, without opinion.";
  return out;
}

}  // namespace tavimond::CaptionPrompt
