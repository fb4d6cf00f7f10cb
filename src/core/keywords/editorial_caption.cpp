#include "core/keywords/editorial_caption.hpp"

#include "core/keywords/keywords.hpp"
#include "core/text/text.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

namespace tavimond::EditorialCaption {
namespace {

// The line must be followed by a whitespace character, so the search text gets one appended where a
// bare line has to count.
bool startsWithLine(std::string_view description) {
  std::string searched(description);
  searched.push_back(' ');
  return pattern().matches(searched);
}

// The expression's text with the place before the separating dash as group 1 when `capturePlace`.
std::string patternSource(bool capturePlace) {
  std::string source = capturePlace ? "^([^:\\n]+?)\\s[-\u2013]\\s(?:" : "^[^:\\n]+?\\s[-\u2013]\\s(?:";
  const auto& names = Keywords::months();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) source += '|';
    source += names[i];
  }
  source += ")\\s(?:\\d{1,2},\\s)?\\d{4}:\\s";
  return source;
}

text::Regex compiled(bool capturePlace) {
  try {
    return text::Regex(patternSource(capturePlace));
  } catch (const std::exception& e) {
    // A fixed expression: failing to compile it is a defect of the program itself.
    std::fprintf(stderr, "fatal: editorial line expression: %s\n", e.what());
    std::abort();
  }
}

// The same line, with the place before its separating dash captured.
const text::Regex& placePattern() {
  static const text::Regex expression = compiled(true);
  return expression;
}

// The place of a line's text before its dash: the first piece between commas is the city, the last
// the region. None when the first piece is blank.
std::optional<CityRegion> cityRegion(std::string_view before) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= before.size(); ++i) {
    if (i < before.size() && before[i] != ',') continue;
    if (i > start) pieces.push_back(text::trimWhitespace(before.substr(start, i - start)));
    start = i + 1;
  }
  if (pieces.empty() || pieces.front().empty()) return std::nullopt;
  return CityRegion{pieces.front(), pieces.size() >= 2 ? pieces.back() : std::string()};
}

}  // namespace

const text::Regex& pattern() {
  static const text::Regex expression = compiled(false);
  return expression;
}

std::string prefix(std::string_view city, std::string_view region, std::optional<std::int64_t> day,
                   std::int64_t month, std::int64_t year) {
  std::string place;
  for (std::string_view part : {city, region}) {
    std::string trimmed = text::trimWhitespace(part);
    if (trimmed.empty()) continue;
    if (!place.empty()) place += ", ";
    place += trimmed;
  }
  if (place.empty() || month < 1 || month > 12 || year < 1000 || year > 9999) return {};

  std::string line = place + " - " + Keywords::months()[static_cast<std::size_t>(month - 1)] + " ";
  if (day && *day >= 1 && *day <= 31) line += std::to_string(*day) + ", ";
  line += std::to_string(year) + ":";
  return line;
}

bool hasPrefix(std::string_view description) { return pattern().matches(description); }

std::optional<CityRegion> place(std::string_view description) {
  const std::vector<CityRegion> readings = placeReadings(description);
  if (readings.empty()) return std::nullopt;
  return readings.front();
}

std::vector<CityRegion> placeReadings(std::string_view description) {
  std::string searched(description);
  searched.push_back(' ');
  const auto line = placePattern().firstMatch(searched);
  if (!line) return {};
  // The place is what comes before the dash that leads to the date; a dash in the caption after the
  // line's colon, or one inside the place itself, does not cut it.
  const std::string atDate = line->group(1);
  std::optional<CityRegion> first = cityRegion(atDate);
  if (!first) return {};
  std::vector<CityRegion> readings{std::move(*first)};
  // A place that holds a dash ("Nice - France - May 3, 2024:") was read up to its first dash.
  std::size_t dash = description.find(" - ");
  if (dash == std::string_view::npos) dash = description.find(" \u2013 ");
  if (dash < atDate.size()) {
    if (auto atFirstDash = cityRegion(description.substr(0, dash));
        atFirstDash && *atFirstDash != readings.front())
      readings.push_back(std::move(*atFirstDash));
  }
  return readings;
}

std::string apply(std::string_view line, std::string_view description) {
  std::string body = text::trimWhitespaceAndNewlines(description);
  if (line.empty()) return body;
  if (startsWithLine(body)) body = text::trimWhitespace(std::string_view(body).substr(body.find(':') + 1));
  if (body.empty()) return std::string(line);
  std::string result(line);
  result += ' ';
  result += body;
  return result;
}

}  // namespace tavimond::EditorialCaption
