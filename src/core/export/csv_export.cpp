/*
 * Turns export items into the rows and the text of one agency's CSV file. For each item a
 * short-lived RowBuilder fits the keywords, picks and shortens the texts for the agency, and
 * appends warnings to a list shared by the whole export. Rows hold plain cells; quoting and line
 * breaks are dealt with only when the file text is written. That text is built from the same rows,
 * with its header taken from the kind.
 */
#include "core/export/csv_export.hpp"

#include "core/keywords/agency_fit.hpp"
#include "core/keywords/editorial_caption.hpp"
#include "core/keywords/keywords.hpp"
#include "core/text/text.hpp"

#include <algorithm>
#include <filesystem>

namespace tavimond::CSVExport {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text. Otherwise doubling a quote would find its own
  // output again and never end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

constexpr std::int64_t kShutterstockLimit = 150;

// Adds the item's warnings to `warnings` and gives its row.
class RowBuilder {
 public:
  // Keeps references to the item and the warning list, so both must outlive the builder.
  RowBuilder(const ExportItem& item, std::size_t row, AgencyCSV kind, std::vector<ExportWarning>& warnings)
      : item_(item), row_(row), kind_(kind), warnings_(warnings) {}

  std::vector<std::string> build() {
    // Done before anything else, so a keyword warning comes first among the item's warnings.
    const std::string keywordCell = keywords();
    if (item_.editorial && item_.editorialPrefix.empty()) {
      warn("Editorial photo with no place or date line: " + std::string(kind_.name()) +
           " will refuse it. Set the place and date.");
    }
    switch (kind_.kind()) {
      // The last two cells, category and releases, are left empty but must be present to fill the
      // five columns.
      case AgencyCSV::adobe: return {item_.filename, cut(item_.title, 70), keywordCell, "", ""};
      case AgencyCSV::shutterstock: return shutterstockRow(keywordCell);
      case AgencyCSV::vecteezy:
        // stem() drops only the last extension: "a.b.jpg" becomes "a.b".
        return {std::filesystem::path(item_.filename).stem().string(), cut(item_.title, 200),
                item_.description, keywordCell};
      case AgencyCSV::dreamstime: return dreamstimeRow(keywordCell);
    }
    // Reached only for a kind outside the enumeration; the row then has no cells.
    return {};
  }

 private:
  void warn(std::string message) { warnings_.push_back({item_.filename, std::move(message), row_}); }

  // Cleaned with generic words kept, fitted to the agency, joined with ", ".
  std::string keywords() {
    const AgencyFit fit = kind_.rules().fit(Keywords::clean(item_.keywords, /*dropGeneric=*/false).keywords);
    if (fit.under > 0) {
      warn(std::string(kind_.name()) + " needs " + std::to_string(fit.under) + " more keyword" +
           (fit.under == 1 ? "" : "s") + ".");
    }
    return join(fit.keywords, ", ");
  }

  std::vector<std::string> shutterstockRow(const std::string& keywordCell) {
    // A description over the limit is not shortened: the title takes its place. Exactly 150
    // characters still fit.
    const bool descriptionFits =
        !item_.description.empty() &&
        text::characterCount(item_.description) <= static_cast<std::size_t>(kShutterstockLimit);
    std::string caption = descriptionFits ? item_.description : item_.title;
    if (item_.editorial) caption = EditorialCaption::apply(item_.editorialPrefix, caption);
    // Measured after the editorial line is applied, since that can push a fitting description over
    // the limit, and before cut() shortens the caption below.
    if (text::characterCount(caption) > static_cast<std::size_t>(kShutterstockLimit)) {
      warn("Shutterstock's text is over 150 characters and was shortened.");
    }
    if (item_.shutterstockCategories.empty()) warn("Shutterstock needs a category.");
    // The min keeps the end iterator within the list when there are fewer than two categories.
    std::vector<std::string> firstTwo(
        item_.shutterstockCategories.begin(),
        item_.shutterstockCategories.begin() +
            static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, item_.shutterstockCategories.size())));
    // Two categories are joined by a bare comma, so field() will later enclose that cell in
    // quotes.
    return {item_.filename, cut(caption, kShutterstockLimit), keywordCell, join(firstTwo, ","), "No",
            "No",           item_.editorial ? "Yes" : "No"};
  }

  std::vector<std::string> dreamstimeRow(const std::string& keywordCell) {
    // Unlike the title, the description is passed on at full length.
    const std::string description = item_.editorial
                                        ? EditorialCaption::apply(item_.editorialPrefix, item_.description)
                                        : item_.description;
    if (item_.dreamstimeCategories.empty())
      warn("Dreamstime needs a category, or the photo stays in Uploads.");
    std::vector<std::string> row{item_.filename, cut(item_.title, 200), description};
    // Writes three cells whatever the number of categories, so later columns stay in place: one
    // category 12 gives "12", "" and "". Categories after the third are not written.
    for (std::size_t i = 0; i < 3; ++i) {
      row.push_back(i < item_.dreamstimeCategories.size() ? std::to_string(item_.dreamstimeCategories[i])
                                                          : "");
    }
    row.insert(row.end(), {keywordCell, "0", "0", "0", "0", "", item_.editorial ? "1" : "0", "", ""});
    return row;
  }

  const ExportItem& item_;
  std::size_t row_;
  AgencyCSV kind_;
  std::vector<ExportWarning>& warnings_;
};

}  // namespace

Result rows(const std::vector<ExportItem>& items, AgencyCSV kind) {
  Result result;
  result.rows.reserve(items.size());
  // The index goes into each warning as its row, counted from 0 without the header line.
  for (std::size_t i = 0; i < items.size(); ++i)
    result.rows.push_back(RowBuilder(items[i], i, kind, result.warnings).build());
  return result;
}

std::string text(const std::vector<ExportItem>& items, AgencyCSV kind) {
  const auto writeLine = [](std::string& out, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += ',';
      out += field(cells[i]);
    }
    out += "\r\n";
  };
  std::string out;
  writeLine(out, kind.header());
  // The loop keeps the temporary Result alive while it runs. Its warnings are dropped here; a
  // caller who wants them calls rows().
  for (const auto& row : rows(items, kind).rows) writeLine(out, row);
  return out;
}

std::string field(std::string_view cell) {
  std::string out(cell);
  // The pair goes first so that it becomes one space; the single replacements alone would leave
  // two.
  replaceAll(out, "\r\n", " ");
  replaceAll(out, "\n", " ");
  replaceAll(out, "\r", " ");
  // Searched byte by byte, so a comma or quote followed by a combining mark still counts.
  if (out.find_first_of(",\"") == std::string::npos) return out;
  // Inner quotes are doubled before the outer ones are added, or those would be doubled too: 5"
  // lens becomes "5"" lens".
  replaceAll(out, "\"", "\"\"");
  return "\"" + out + "\"";
}

std::string cut(std::string_view text, std::int64_t limit) {
  // One more entry than there are characters: character i runs from bounds[i] to bounds[i + 1].
  // Limits thus count characters, not bytes.
  const std::vector<std::size_t> bounds = text::characterBoundaries(text);
  const std::size_t count = bounds.size() - 1;
  // A negative limit keeps nothing rather than failing.
  const std::size_t keep = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
  if (count <= keep) return std::string(text);

  // The end used when no space is found: a single long word is cut at the limit itself.
  std::size_t end = bounds[keep];
  // Looks backwards through the kept characters only. "blue sea, calm" with limit 11 keeps "blue
  // sea, c", ends at the space at index 9, and the trim then removes the comma, leaving "blue
  // sea".
  for (std::size_t i = keep; i > 0; --i) {
    if (text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]) == " ") {
      end = bounds[i - 1];
      break;
    }
  }
  return text::trim(text.substr(0, end),
                    [](char32_t c) { return c == U' ' || c == U',' || c == U';' || c == U':' || c == U'-'; });
}

}  // namespace tavimond::CSVExport
