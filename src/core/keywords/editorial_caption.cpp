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

}  // namespace

const text::Regex& pattern() {
  static const text::Regex compiled = [] {
    std::string source = "^[^:\\n]+?\\s[-\u2013]\\s(?:";
    const auto& names = Keywords::months();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) source += '|';
      source += names[i];
    }
    source += ")\\s(?:\\d{1,2},\\s)?\\d{4}:\\s";
    try {
      return text::Regex(source);
    } catch (const std::exception& e) {
      // A fixed expression: failing to compile it is a defect of the program itself.
      std::fprintf(stderr, "fatal: editorial line expression: %s\n", e.what());
      std::abort();
    }
  }();
  return compiled;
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
  if (!startsWithLine(description)) return std::nullopt;

  // The whole description is searched, so a later " - " wins over an en dash in the line.
  std::size_t dash = description.find(" - ");
  if (dash == std::string_view::npos) dash = description.find(" \u2013 ");
  if (dash == std::string_view::npos) return std::nullopt;

  std::vector<std::string> pieces;
  std::string_view before = description.substr(0, dash);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= before.size(); ++i) {
    if (i < before.size() && before[i] != ',') continue;
    if (i > start) pieces.push_back(text::trimWhitespace(before.substr(start, i - start)));
    start = i + 1;
  }
  if (pieces.empty() || pieces.front().empty()) return std::nullopt;
  return CityRegion{pieces.front(), pieces.size() >= 2 ? pieces.back() : std::string()};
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
