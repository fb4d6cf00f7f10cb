/*
 * Turns text from a server into names and byte sizes, giving nothing where a number does not read.
 * Both listing readers cut the text with the same line splitter; the strict one also runs the
 * lenient one and compares counts, which is how it notices a line that was passed over. The header
 * reader shares the splitter and the integer parser.
 */
#include "core/upload/remote_listing.hpp"

#include <charconv>

#include "core/text/regex.hpp"
#include "core/text/text.hpp"

namespace tavimond::RemoteListing {

namespace {

// from_chars takes no leading plus, so one is dropped first. The number must then fill the whole
// text: "12x", an empty text and a value past 64 bits all give nothing.
std::optional<std::int64_t> parseInteger(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (digits.front() == '-' && digits.size() == 1) return std::nullopt;
  return value;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool shows(std::string_view name) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  // The test for an empty name must stay first, since front() and back() need at least one
  // character.
  return !name.empty() && name.front() != '.' && !space(name.front()) && !space(name.back()) &&
         name.find(" -> ") == std::string_view::npos && text::isValidUtf8(name);
}

bool sameName(std::string_view listed, std::string_view name) {
  return listed == name || listed == text::wellFormedUtf8(name);
}

// The pieces are views into the text, which must outlive them. "a\r\nb" gives "a", "" and "b", so
// callers have to expect empty pieces from CRLF endings.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      result.push_back(text.substr(start));
      return result;
    }
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::pair<std::string, std::int64_t>> parse(std::string_view listing) {
  static const text::Regex kEntry(
      R"(^[-dlbcps][rwxsStT-]{9}[+@.]?\s+\S+\s+\S+\s+\S+\s+(\d+)\s+[A-Za-z]{3}\s+\d{1,2}\s+(?:\d{1,2}:\d{2}|\d{4})[ \t](.+)$)");
  std::vector<std::pair<std::string, std::int64_t>> entries;
  for (std::string_view line : lines(listing)) {
    if (line.empty()) continue;
    const auto match = kEntry.firstMatch(line);
    if (!match || match->begin() != 0 || match->end() != line.size()) continue;
    const std::string digits = match->group(1);
    const auto size = parseInteger(digits);
    if (!size || digits.front() == '-') continue;
    entries.emplace_back(match->group(2), *size);
  }
  return entries;
}

std::optional<std::map<std::string, std::int64_t>> parseWhole(std::string_view listing) {
  static const text::Regex kTotal(R"(^total\s+\d+\s*$)");
  std::size_t expected = 0;
  for (std::string_view line : lines(listing)) {
    if (!line.empty() && !kTotal.firstMatch(line)) ++expected;
  }
  const auto entries = parse(listing);
  // "total 8", one entry and one unreadable line give 2 expected but 1 parsed, so nothing is
  // returned. An empty listing has 0 of both and gives an empty map.
  if (entries.size() != expected) return std::nullopt;
  return std::map<std::string, std::int64_t>(entries.begin(), entries.end());
}

std::optional<std::int64_t> contentLength(std::string_view headers) {
  for (std::string_view line : lines(headers)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == line.size()) continue;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name != "content-length") continue;
    const std::string_view value = trimSpacesAndTabs(line.substr(colon + 1));
    if (value.empty()) continue;
    // A value that does not read leaves the search going; the first one that does wins.
    if (auto size = parseInteger(value)) return size;
  }
  return std::nullopt;
}

}  // namespace tavimond::RemoteListing
