// Totals rows of sales reports, which the sales parsers leave out: they restate money the report's
// other rows hold already.

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/portfolio/reports/internal/report_text.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "core/text/ascii.hpp"

namespace tavimond::PortfolioImporter {
namespace {

// The words that open a totals label, in the languages agencies write their reports in.
constexpr std::array<std::string_view, 13> kTotalsWords = {
    "total",  "totals",      "subtotal",  "subtotals", "sum",    "gesamt", "summe",
    "totale", "gesamtsumme", "insgesamt", "totaal",    "totalt", "totaux"};
// Words that open one when a word of kTotalsSecond follows them ("Grand total", "Sous-total").
constexpr std::array<std::string_view, 3> kTotalsLeads = {"grand", "monthly", "sous"};
constexpr std::array<std::string_view, 3> kTotalsSecond = {"total", "totals", "totaux"};
// No totals word is longer: a longer word ends the look at once.
constexpr std::size_t kLongestWord = 11;

bool isOneOf(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A label's opening words: runs of letters (ASCII ones lower-cased), at most kLongestWord bytes each
// (a longer one is kept cut, and matches none).
struct LabelWords {
  std::string first, second;
  std::size_t end = 0;  // the byte after the words looked at
};

LabelWords openingWords(std::string_view label, int count) {
  LabelWords words;
  const auto* s = reinterpret_cast<const std::uint8_t*>(label.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(label.size(), INT32_MAX));
  std::int32_t at = 0;
  for (int n = 0; n < count; ++n) {
    std::string& word = n == 0 ? words.first : words.second;
    while (at < length) {  // to the word
      std::int32_t next = at;
      UChar32 c;
      U8_NEXT(s, next, length, c);
      if (c >= 0 && portfolio::isLetter(static_cast<char32_t>(c))) break;
      at = next;
    }
    while (at < length) {  // through it
      std::int32_t next = at;
      UChar32 c;
      U8_NEXT(s, next, length, c);
      if (c < 0 || !portfolio::isLetter(static_cast<char32_t>(c))) break;
      if (word.size() <= kLongestWord) {
        for (std::int32_t b = at; b < next; ++b)
          word.push_back(text::asciiLower(label[static_cast<std::size_t>(b)]));
      }
      at = next;
    }
    if (word.empty() || word.size() > kLongestWord) break;
  }
  words.end = static_cast<std::size_t>(at);
  return words;
}

// Where the totals phrase of a label ends, or nothing when the label opens with none.
std::optional<std::size_t> totalsPhraseEnd(std::string_view label) {
  const LabelWords one = openingWords(label, 1);
  if (isOneOf(one.first, kTotalsWords)) return one.end;
  if (!isOneOf(one.first, kTotalsLeads)) return std::nullopt;
  const LabelWords two = openingWords(label, 2);
  if (isOneOf(two.second, kTotalsSecond)) return two.end;
  return std::nullopt;
}

// Whether a cell of the asset id column names an asset: anything but a totals label without a digit
// ("Total earnings" there is a label; "SUM-2024-117" is an id).
bool namesAsset(std::string_view assetCell) {
  if (assetCell.empty()) return false;
  if (!totalsPhraseEnd(assetCell)) return true;
  return std::any_of(assetCell.begin(), assetCell.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Nothing but the phrase: what follows it holds no letter outside parentheses ("Total:", "TOTAL (USD)").
bool isBareLabel(std::string_view label, std::size_t phraseEnd) {
  int depth = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(label.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(label.size(), INT32_MAX));
  for (auto at = static_cast<std::int32_t>(phraseEnd); at < length;) {
    UChar32 c;
    U8_NEXT(s, at, length, c);
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (depth == 0 && c >= 0 && portfolio::isLetter(static_cast<char32_t>(c))) return false;
  }
  return true;
}

// The first cell equal to "total", "totals", "sum" or "subtotal", or opening with "monthly total" or
// "grand total", in any case of its ASCII letters.
bool isPlainTotalsCell(std::string_view cell) {
  std::string lower;
  for (const char c : cell.substr(0, 16)) lower.push_back(text::asciiLower(c));
  if (lower.starts_with("monthly total") || lower.starts_with("grand total")) return true;
  return cell.size() <= 8 && (lower == "total" || lower == "totals" || lower == "sum" || lower == "subtotal");
}

}  // namespace

bool isFooter(const std::vector<std::string>& row, const ColumnMap& names) {
  // A row that names an asset is a sale, whatever its title says ("Grand total eclipse over Texas").
  if (namesAsset(cell(row, names.assetID))) return false;
  if (!row.empty() && isPlainTotalsCell(row.front())) return true;
  const auto labelAt = std::find_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); });
  if (labelAt == row.end()) return false;
  const std::string_view label = *labelAt;
  const std::optional<std::size_t> phraseEnd = totalsPhraseEnd(label);
  if (!phraseEnd) return false;
  // The label may stand in a column that names photos (a title column), but a title such as "Total
  // eclipse" names one: there the label counts only when it is the phrase alone, or when the file has
  // other columns that name photos and the row leaves them empty.
  const auto labelColumn = static_cast<std::int64_t>(labelAt - row.begin());
  bool inNameColumn = false;
  bool otherNames = false;
  for (const ColumnMap::Column column : {names.assetID, names.fileName, names.title}) {
    if (!column) continue;
    if (*column == labelColumn) {
      inNameColumn = true;
      continue;
    }
    if (!cell(row, column).empty()) return false;
    otherNames = true;
  }
  return !inNameColumn || otherNames || isBareLabel(label, *phraseEnd);
}

}  // namespace tavimond::PortfolioImporter
