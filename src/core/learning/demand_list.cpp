/*
 * Turns the text of a search list into a map from term to summed weight, and answers queries from
 * that map. parse() cuts the text into lines and hands each to readLine(), which splits it into
 * cells, takes one cell as the term and a later one as its count, and adds the count to the map.
 * wordWeights() and matchingSearches() only read the map. Stored terms are in composed form, so
 * words and keywords are composed before they are compared with it.
 */
#include "core/learning/demand_list.hpp"

#include "core/keywords/keywords.hpp"
#include "core/learning/keyword_key.hpp"
#include "core/learning/text_walk.hpp"
#include "core/text/text.hpp"

#include <locale.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace tavimond {
namespace {

// Weights come from files: a sum that would overflow stays at the largest finite value, so that every
// weight can be stored and divided by.
void addWeight(double& total, double weight) {
  // 1.5e308 plus 1.5e308 gives infinity, which becomes about 1.8e308; the sign of the sum is kept.
  total += weight;
  if (std::isinf(total)) total = std::copysign(std::numeric_limits<double>::max(), total);
}

// ASCII cells are tested byte by byte. Other cells are walked by character, and since the walk
// runs to the end, `found ||` spares the letter test once one letter is seen.
bool hasLetter(std::string_view cell) {
  if (learning::isAscii(cell)) return std::any_of(cell.begin(), cell.end(), learning::isAsciiLetter);
  bool found = false;
  learning::forEachCharacter(cell, [&](std::string_view c) { found = found || learning::isLetter(c); });
  return found;
}

// Created on the first call and kept for the life of the process, so number() reads "1.5" the same
// way whatever locale the program has set.
locale_t cLocale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

// strtod in the C locale must read the whole cell, without overflow and without underflow to zero.
std::optional<double> number(const std::string& cell) {
  if (cell.empty()) return std::nullopt;
  // strtod skips leading white space by itself, so a cell that starts with it has to be refused
  // before the call.
  switch (cell.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r': return std::nullopt;
    default: break;
  }
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would be
  // taken for a new one.
  errno = 0;
  const double value = ::strtod_l(cell.c_str(), &end, cLocale());
  // Trailing text such as in "12 mm" leaves `end` short of the cell's end, as does a NUL byte
  // inside the cell. "inf" and "nan" are read completely, so a returned value need not be finite.
  if (end != cell.c_str() + cell.size()) return std::nullopt;
  // 1e999 and 1e-999 are refused, but a tiny non-zero result is kept even when strtod reports
  // ERANGE for it.
  if (errno == ERANGE && (value == 0 || std::isinf(value))) return std::nullopt;
  return value;
}

// Strips any mix of spaces and quotes from both ends: " 'red fox' " becomes red fox. A cell of
// nothing but such marks becomes empty.
std::string trimCell(std::string_view cell) {
  // Every trimmed mark is ASCII, so cutting bytes cuts between scalars.
  auto trimmed = [](char c) { return c == ' ' || c == '"' || c == '\''; };
  std::size_t begin = 0;
  std::size_t end = cell.size();
  while (begin < end && trimmed(cell[begin])) ++begin;
  while (end > begin && trimmed(cell[end - 1])) --end;
  return std::string(cell.substr(begin, end - begin));
}

// Empty cells are kept, so n tabs give n + 1 cells. Quotes do not group here; readLine() trims
// them from the ends afterwards.
std::vector<std::string> tabCells(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    cells.emplace_back(
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return cells;
    start = tab + 1;
  }
}

// Line breaks: LF, CR, CR LF, VT, FF, U+0085, U+2028, U+2029. Returns the length of the break at
// `at`, 0 when there is none.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
  // `at` must be inside the text. CR LF counts as two breaks of one byte each; parse() skips the
  // empty line between them.
  switch (text[at]) {
    case '\n':
    case '\v':
    case '\f':
    case '\r': return 1;
    // 0xC2 and 0xE2 also begin many ordinary characters, so the following bytes decide, and they
    // are read only when the text is long enough.
    case '\xC2': return at + 1 < text.size() && text[at + 1] == '\x85' ? 2 : 0;
    case '\xE2':
      return at + 2 < text.size() && text[at + 1] == '\x80' &&
                     (text[at + 2] == '\xA8' || text[at + 2] == '\xA9')
                 ? 3
                 : 0;
    default: return 0;
  }
}

// Compared with the normalized term of every line, not just the first, so a line whose term is one
// of these is dropped wherever it stands.
const std::array<std::string_view, 6> kHeaderNames{"term",    "search term", "search terms",
                                                   "keyword", "keywords",    "query"};

void readLine(std::string_view line, TextMap<double>& terms) {
  std::vector<std::string> cells =
      line.find('\t') != std::string_view::npos ? tabCells(line) : DemandList::csvCells(line);
  for (std::string& cell : cells) cell = trimCell(cell);

  const auto termCell = std::find_if(
      cells.begin(), cells.end(), [](const std::string& cell) { return !number(cell) && hasLetter(cell); });
  if (termCell == cells.end()) return;
  const std::string term = Keywords::normalize(*termCell);
  if (std::find(kHeaderNames.begin(), kHeaderNames.end(), term) != kHeaderNames.end()) return;
  if (text::characterCount(term) < 3) return;

  double count = 1;
  // Only cells after the term are searched, so a rank or row number before it is not taken for the
  // count. The first finite number wins and later ones are ignored.
  for (auto cell = termCell + 1; cell != cells.end(); ++cell) {
    std::string digits = *cell;
    // Commas are dropped as thousands separators: "1,200" is read as 1200.
    std::erase(digits, ',');
    const std::optional<double> value = number(digits);
    // An infinite or NaN count could be neither stored nor ranked by: such a cell counts as no number.
    if (!value || !std::isfinite(*value)) continue;
    // A negative count becomes 0, and the term is still stored.
    count = *value > 0 ? *value : 0;
    break;
  }
  // A new term starts at 0, so repeated lines for one term add up.
  addWeight(terms[learning::composed(term)], count);
}

}  // namespace

std::vector<std::string> DemandList::words(std::string_view input) {
  std::vector<std::string> out;
  learning::forEachWord(input, [&](std::string_view word) { out.emplace_back(word); });
  return out;
}

// With the terms "red fox" at 10 and "red red barn" at 5, the result is red 15, fox 10 and barn 5.
TextMap<double> DemandList::wordWeights() const {
  // Each word remembers the last term that added to it, so a word twice in one term counts once.
  struct Total {
    double weight = 0;
    // 0 means no term yet; term numbers start at 1.
    std::size_t lastTerm = 0;
  };
  TextMap<Total> totals;
  std::size_t termNumber = 0;
  for (const auto& entry : terms) {
    ++termNumber;
    const auto& weight = entry.second;  // a plain name: clang cannot capture a structured binding
    learning::forEachWord(entry.first, [&](std::string_view word) {
      // ASCII words are already composed and can be looked up without building a new string.
      auto found = learning::isAscii(word) ? totals.find(word) : totals.find(learning::composed(word));
      if (found == totals.end()) found = totals.emplace(learning::composed(word), Total{}).first;
      if (found->second.lastTerm == termNumber) return;
      found->second.lastTerm = termNumber;
      addWeight(found->second.weight, weight);
    });
  }
  TextMap<double> weights;
  weights.reserve(totals.size());
  for (auto& [word, total] : totals) weights.emplace(word, total.weight);
  return weights;
}

std::vector<std::string> DemandList::matchingSearches(const std::vector<std::string>& keywords,
                                                      std::string_view title, std::int64_t limit) const {
  // This also keeps a negative limit from turning into a huge size in the cast below.
  if (limit <= 0) return {};
  TextSet vocabulary;
  // Whole keywords, against which whole terms are excluded. The title adds words to the vocabulary
  // only, so a search equal to the title can still be returned.
  TextSet have;
  auto addWords = [&](std::string_view text) {
    learning::forEachWord(text, [&](std::string_view word) { vocabulary.insert(learning::composed(word)); });
  };
  for (const std::string& keyword : keywords) {
    addWords(keyword);
    have.insert(learning::keywordKey(keyword));
  }
  addWords(title);

  std::vector<std::pair<double, const std::string*>> candidates;
  for (const auto& [term, weight] : terms) {
    if (have.contains(term)) continue;
    std::size_t count = 0;
    bool covered = true;
    // The walk cannot be stopped early: after the first unknown word the remaining ones are
    // counted but not looked up.
    learning::forEachWord(term, [&](std::string_view word) {
      ++count;
      if (!covered) return;
      covered =
          learning::isAscii(word) ? vocabulary.contains(word) : vocabulary.contains(learning::composed(word));
    });
    // Points into `terms`, which does not change during this call, so no text is copied before the
    // final selection.
    if (count >= 2 && covered) candidates.emplace_back(weight, &term);
  }
  // Equal weights are ordered by text, so the result does not depend on the order in which the map
  // is walked.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return *a.second < *b.second;
  });

  std::vector<std::string> result;
  const std::size_t count = std::min(candidates.size(), static_cast<std::size_t>(limit));
  for (std::size_t i = 0; i < count; ++i) result.push_back(*candidates[i].second);
  return result;
}

// The line "a, b",3 gives the cells a, b and 3. An empty line gives one empty cell, and a quote
// left open takes in the rest of the line, commas included.
std::vector<std::string> DemandList::csvCells(std::string_view line) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  bool skipNext = false;
  std::string_view previous;
  // Looks one character ahead for a doubled quote: walk with the previous character held back.
  auto step = [&](std::string_view c, std::string_view next) {
    // This character is the second quote of a doubled pair, which the step before has already
    // written.
    if (skipNext) {
      skipNext = false;
      return;
    }
    if (c == "\"") {
      if (quoted && next == "\"") {
        cell.push_back('"');
        skipNext = true;
      } else {
        quoted = !quoted;
      }
    } else if (c == "," && !quoted) {
      cells.push_back(std::move(cell));
      cell.clear();
    } else {
      cell.append(c);
    }
  };
  bool started = false;
  learning::forEachCharacter(line, [&](std::string_view c) {
    if (started) step(previous, c);
    previous = c;
    started = true;
  });
  // The last character is still held back when the walk ends; it is handled with nothing after it.
  if (started) step(previous, {});
  cells.push_back(std::move(cell));
  return cells;
}

DemandList DemandList::parse(std::string_view text, std::string_view source) {
  DemandList list;
  list.source = std::string(source);
  list.imported = ReferenceTime::now();
  std::size_t start = 0;
  // `i` runs to text.size() inclusive, and the end counts as a break, so a last line without a
  // line break is read too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const std::size_t breakLength = i < text.size() ? lineBreakAt(text, i) : 1;
    if (breakLength == 0) continue;
    if (i > start) readLine(text.substr(start, i - start), list.terms);
    // Moves to the last byte of the break, and the loop's ++i steps past it: a three-byte break at
    // 10 sets `i` to 12 and the next line starts at 13.
    i += breakLength - 1;
    start = i + 1;
  }
  return list;
}

}  // namespace tavimond
