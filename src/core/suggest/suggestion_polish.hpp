#pragma once

// Turns a small model's free-text answer into clean metadata: reading the three labelled lines (or a
// JSON answer, complete or cut off), telling while it streams when the keyword list has stalled, and
// polishing title, description and keywords into a Suggestion.

#include "core/suggest/suggestion.hpp"
#include "core/text/regex.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond::SuggestionPolish {

inline constexpr std::int64_t maxTitle = 70;
inline constexpr std::int64_t maxDescription = 200;
inline constexpr std::int64_t maxKeywords = 50;

// What an answer says, before polishing: keywords are raw (not normalized, not de-duplicated).
struct Parsed {
  std::string title;
  std::string description;
  std::vector<std::string> keywords;

  bool operator==(const Parsed&) const = default;
};

// The labelled-line pattern, case-insensitive: decorations around the label are not part of the value.
const text::Regex& linePattern();

// The finished answer's title, description and raw keywords, or nothing when it has no usable content.
std::optional<Parsed> parse(std::string_view answer);

// True when generation should stop: the keyword list ends in 12 or more repeats, or has 45 or more
// distinct finished keywords.
bool keywordsStalled(std::string_view answerSoFar);

// Word tables (lower case, exact membership).
const std::set<std::string>& cameraBrands();
const std::set<std::string>& paddingWords();
const std::set<std::string>& adjectiveTails();
const std::set<std::string>& peopleWords();
const std::set<std::string>& timeOfDayWords();
const std::set<std::string>& iceWords();

// Tidies the title and description to maxTitle and maxDescription characters and filters the keywords,
// recording each one taken out with its reason.
Suggestion polish(std::string_view title, std::string_view description,
                  const std::vector<std::string>& keywords, bool dropGeneric);

}  // namespace tavimond::SuggestionPolish
