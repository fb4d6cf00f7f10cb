#include "core/export/csv_export.hpp"

#include "core/text/text.hpp"

#include <algorithm>

namespace tavimond::CSVExport {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string field(std::string_view cell) {
  std::string out(cell);
  replaceAll(out, "\r\n", " ");
  replaceAll(out, "\n", " ");
  replaceAll(out, "\r", " ");
  // Searched byte by byte, so a comma or quote followed by a combining mark still counts.
  if (out.find_first_of(",\"") == std::string::npos) return out;
  replaceAll(out, "\"", "\"\"");
  return "\"" + out + "\"";
}

std::string cut(std::string_view text, std::int64_t limit) {
  const std::vector<std::size_t> bounds = text::characterBoundaries(text);
  const std::size_t count = bounds.size() - 1;
  // A negative limit keeps nothing rather than failing.
  const std::size_t keep = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
  if (count <= keep) return std::string(text);

  std::size_t end = bounds[keep];
  for (std::size_t i = keep; i > 0; --i) {
    if (text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]) == " ") {
      end = bounds[i - 1];
      break;
    }
  }
  return text::trim(text.substr(0, end), [](char32_t c) {
    return c == U' ' || c == U',' || c == U';' || c == U':' || c == U'-';
  });
}

}  // namespace tavimond::CSVExport
