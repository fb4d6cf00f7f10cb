#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "core/lightroom/internal/lua_manifest.hpp"
#include "core/text/regex.hpp"

namespace tavimond::LightroomPlugin::internal {
namespace {

// The level (count of "=") of a Lua long bracket "[", "="..., "[" that opens at `at`, if one does.
std::optional<std::size_t> longBracketLevel(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '[') return std::nullopt;
  std::size_t next = at + 1;
  while (next < text.size() && text[next] == '=') ++next;
  if (next < text.size() && text[next] == '[') return next - at - 1;
  return std::nullopt;
}

// One past the bracket that closes the long bracket of `level` opened at `at`; the end of the text
// when it is never closed.
std::size_t longBracketEnd(std::string_view text, std::size_t at, std::size_t level) {
  const std::string close = "]" + std::string(level, '=') + "]";
  const std::size_t found = text.find(close, at + level + 2);
  return found == std::string_view::npos ? text.size() : found + close.size();
}

// One past the short string opened by the quote at `at`: its closing quote, or the end of its line.
std::size_t shortStringEnd(std::string_view text, std::size_t at) {
  const char quote = text[at];
  std::size_t next = at + 1;
  while (next < text.size() && text[next] != quote && text[next] != '\n') {
    next += text[next] == '\\' && next + 1 < text.size() ? 2 : 1;
  }
  return next < text.size() && text[next] == quote ? next + 1 : next;
}

std::string withoutBlockComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at + 1;
    if (text[at] == '"' || text[at] == '\'') {
      end = shortStringEnd(text, at);
    } else if (const auto level = longBracketLevel(text, at)) {
      end = longBracketEnd(text, at, *level);
    } else if (text.substr(at, 2) == "--") {
      if (const auto commentLevel = longBracketLevel(text, at + 2)) {
        // A block comment counts as white space; its line feeds keep the lines after it in place.
        end = longBracketEnd(text, at + 2, *commentLevel);
        const auto feeds = std::count(text.begin() + at, text.begin() + end, '\n');
        out.append(feeds > 0 ? std::string(feeds, '\n') : std::string(" "));
        at = end;
        continue;
      }
      end = std::min(text.find('\n', at), text.size());  // a line comment, kept as it stands
    }
    out.append(text.substr(at, end - at));
    at = end;
  }
  return out;
}

bool isWholeLineComment(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && line.substr(first, 2) == "--";
}

}  // namespace

std::string code(std::string_view text) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool lineEndingReturn = text[at] == '\r' && (at + 1 == text.size() || text[at + 1] == '\n');
    if (!lineEndingReturn) lines.push_back(text[at]);
  }
  const std::string stripped = withoutBlockComments(lines);
  std::string out;
  out.reserve(stripped.size());
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t feed = stripped.find('\n', start);
    const std::string_view line = std::string_view(stripped).substr(
        start, feed == std::string::npos ? std::string::npos : feed - start);
    if (!isWholeLineComment(line)) {
      if (!first) out.push_back('\n');
      out.append(line);
      first = false;
    }
    if (feed == std::string::npos) break;
    start = feed + 1;
  }
  return out;
}

std::optional<std::vector<std::string>> firstMatch(std::string_view pattern, std::string_view text) {
  std::optional<text::Regex> regex;
  try {
    regex.emplace(pattern);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  const auto match = regex->firstMatch(text);
  if (!match) return std::nullopt;
  std::vector<std::string> groups;
  for (std::size_t index = 1; index < match->groups.size(); ++index) {
    if (match->groups[index].matched) groups.push_back(match->group(index));
  }
  return groups;
}

}  // namespace tavimond::LightroomPlugin::internal
