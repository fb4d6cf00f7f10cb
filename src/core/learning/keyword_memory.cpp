/*
 * Counts keywords and keyword pairs over photos, and derives preferred forms and suggestions from
 * those counts. learn() is the method here that changes the counts; the others read them or need
 * none. Learning and lookup build their keys the same way, so a keyword is found however it was
 * typed. suggestions() treats the photo's well-known keywords as anchors, adds up how strongly
 * each other keyword is paired with them, then filters and sorts what remains.
 */
#include "core/learning/keyword_memory.hpp"

#include "core/keywords/keywords.hpp"
#include "core/learning/keyword_key.hpp"
#include "core/places/place_finder.hpp"
#include "core/suggest/suggestion_polish.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace tavimond {
namespace {

// Counts come from a file the user may have edited: stop at the largest value instead of overflowing.
void addOne(std::int64_t& value) {
  if (value < std::numeric_limits<std::int64_t>::max()) ++value;
}

// Groups of words of which a photo normally shows only one.
const std::array<std::vector<std::string_view>, 6>& exclusiveGroups() {
  static const std::array<std::vector<std::string_view>, 6> groups{{
      {"standing", "sitting", "seated", "kneeling", "squatting", "crouching"},
      {"daytime", "nighttime"},
      {"sunrise", "sunset", "dawn", "dusk", "midday", "noon"},
      {"indoor", "indoors", "interior", "outdoor", "outdoors", "exterior"},
      {"summer", "autumn", "winter"},
      {"horizontal", "vertical"},
  }};
  return groups;
}

// The words of a keyword: its pieces between space characters, empty pieces dropped.
template <typename Visit>
void forEachWord(std::string_view keyword, Visit visit) {
  // After a trailing space `start` equals the size; the search then finds nothing, the piece is
  // empty and the loop ends.
  std::size_t start = 0;
  while (start <= keyword.size()) {
    std::size_t end = keyword.find(' ', start);
    if (end == std::string_view::npos) end = keyword.size();
    if (end > start) visit(keyword.substr(start, end - start));
    start = end + 1;
  }
}

TextSet wordsOf(std::string_view keyword) {
  TextSet words;
  forEachWord(keyword, [&](std::string_view word) { words.emplace(word); });
  return words;
}

// Pools the words of all the keywords, so it no longer matters which keyword a word came from.
TextSet wordsOf(const TextSet& keywords) {
  TextSet words;
  for (const std::string& keyword : keywords)
    forEachWord(keyword, [&](std::string_view w) { words.emplace(w); });
  return words;
}

// {sunrise} against {sunset, beach} is a contradiction. {sunrise} against {sunrise, sunset} is
// not, because a shared word settles its group; the other groups are still checked.
bool contradictsWords(const TextSet& own, const TextSet& other) {
  for (const auto& group : exclusiveGroups()) {
    bool inOwn = false;
    bool inOther = false;
    bool shared = false;
    for (std::string_view word : group) {
      const bool a = own.contains(word);
      const bool b = other.contains(word);
      inOwn |= a;
      inOther |= b;
      shared |= a && b;
    }
    if (inOwn && inOther && !shared) return true;
  }
  return false;
}

// The result is a view into `keyword`, empty when it has no words, and valid only as long as that
// text.
std::string_view lastWord(std::string_view keyword) {
  std::string_view last;
  forEachWord(keyword, [&](std::string_view word) { last = word; });
  return last;
}

}  // namespace

// The keywords "red" and "fox" raise both counts, the pair "fox|red" and the number of photos by
// one each. Spellings that share a key count once per photo.
void KeywordMemory::learn(const std::vector<std::string>& keywords) {
  std::vector<std::string> distinct;
  TextSet seen;
  for (const std::string& keyword : keywords) {
    std::string key = learning::keywordKey(keyword);
    if (!key.empty() && seen.insert(key).second) distinct.push_back(std::move(key));
  }
  if (distinct.size() < 2) return;
  // Keys are NFC, so byte order is text order.
  std::sort(distinct.begin(), distinct.end());

  addOne(photos);
  for (const std::string& key : distinct) addOne(counts[key]);

  const std::size_t paired = std::min(distinct.size(), maxPairedKeywords);
  std::string pairKey;
  for (std::size_t i = 0; i < paired; ++i) {
    for (std::size_t j = i + 1; j < paired; ++j) {
      pairKey.assign(distinct[i]).append("|").append(distinct[j]);
      addOne(pairs[pairKey]);
    }
  }
}

// Expects a finished key. Text that is not yet normalized and composed must go through count().
std::int64_t KeywordMemory::countOfKey(std::string_view key) const {
  auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

std::int64_t KeywordMemory::count(std::string_view keyword) const {
  return countOfKey(learning::keywordKey(keyword));
}

// If "box" was counted once and "boxes" four times, "box" gives "boxes". On equal counts the
// keyword's own form stays.
std::string KeywordMemory::preferredForm(std::string_view keyword) const {
  std::string base = Keywords::normalize(keyword);
  const std::string key = learning::composed(base);

  std::vector<std::string> candidates{key + "s", key + "es"};
  // Both endings are tried, since the spelling alone does not tell which to cut: "boxes" gives
  // "box" and "boxe", and the counts decide.
  if (key.ends_with("es")) candidates.push_back(key.substr(0, key.size() - 2));
  if (key.ends_with("s")) candidates.push_back(key.substr(0, key.size() - 1));

  const std::string* best = nullptr;
  std::int64_t bestCount = 0;
  for (const std::string& candidate : candidates) {
    const std::int64_t n = countOfKey(candidate);
    // The first candidate is taken even at count 0, so `best` is set before it is used; among
    // equal counts the earlier candidate stays.
    if (best == nullptr || n > bestCount) {
      best = &candidate;
      bestCount = n;
    }
  }
  if (bestCount >= 2 && bestCount > countOfKey(key)) return *best;
  return base;
}

bool KeywordMemory::contradicts(std::string_view keyword, const TextSet& keywords) {
  return contradictsWords(wordsOf(keyword), wordsOf(keywords));
}

KeywordMemory::PlaceTest KeywordMemory::placeTest(const PlaceFinder& places) {
  // The test holds a reference, so `places` must outlive it.
  return [&places](std::string_view word) { return places.isPlaceName(word); };
}

std::vector<std::string> KeywordMemory::suggestions(const std::vector<std::string>& keywords,
                                                    std::int64_t limit, const PlaceTest& isPlace) const {
  if (limit <= 0) return {};

  TextSet given;
  for (const std::string& keyword : keywords) {
    std::string key = learning::keywordKey(keyword);
    if (!key.empty()) given.insert(std::move(key));
  }
  TextMap<std::int64_t> anchors;  // anchor -> its count
  for (const std::string& keyword : given) {
    const std::int64_t n = countOfKey(keyword);
    // A keyword seen in fewer than three photos says too little about its companions, and a
    // generic one goes with almost anything.
    if (n >= 3 && !Keywords::isGeneric(keyword)) anchors.emplace(keyword, n);
  }
  if (anchors.empty()) return {};

  struct Tally {
    double score = 0;
    int hits = 0;
  };
  TextMap<Tally> tallies;
  // `x` is tried as the anchor and `y` as the candidate. If the anchor was in 10 photos, a pair
  // count of 5 gives strength 0.5 and is added; a count of 3 gives 0.3 and is dropped.
  auto consider = [&](std::string_view x, std::string_view y, std::int64_t n) {
    auto anchor = anchors.find(x);
    if (anchor == anchors.end() || given.contains(y)) return;
    const double c = anchor->second >= 2 ? static_cast<double>(anchor->second) : 1.0;
    const double strength = static_cast<double>(n) / c;
    if (strength < 0.4) return;
    auto tally = tallies.find(y);
    if (tally == tallies.end()) tally = tallies.emplace(std::string(y), Tally{}).first;
    tally->second.score += strength;
    tally->second.hits += 1;
  };
  for (const auto& [key, n] : pairs) {
    if (n < 2) continue;
    const std::size_t bar = key.find('|');
    // Pair keys can also come from a file, so one without a separator or with an empty side is
    // skipped.
    if (bar == std::string::npos || bar == 0 || bar + 1 == key.size()) continue;
    const std::string_view first = std::string_view(key).substr(0, bar);
    const std::string_view second = std::string_view(key).substr(bar + 1);
    // Either half may be the anchor, so both directions are tried. When both are the photo's own
    // keywords, neither is suggested.
    consider(first, second, n);
    consider(second, first, n);
  }

  const TextSet givenWords = wordsOf(given);
  const auto& padding = SuggestionPolish::paddingWords();
  std::vector<std::pair<double, const std::string*>> kept;
  for (const auto& [candidate, tally] : tallies) {
    // Three anchors at strength 0.5 pass with score 1.5, while two at 1.0 are dropped despite
    // their higher score.
    if (tally.hits < 3) continue;
    if (Keywords::isGeneric(candidate)) continue;
    if (isPlace(candidate)) continue;
    if (padding.contains(std::string(lastWord(candidate)))) continue;
    if (contradictsWords(wordsOf(candidate), givenWords)) continue;
    // Points to the key inside `tallies`, which must not change until the result has been copied.
    kept.emplace_back(tally.score, &candidate);
  }
  // Equal scores are ordered by text, which keeps the result the same from run to run.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return *a.second < *b.second;
  });

  std::vector<std::string> result;
  const std::size_t count = std::min(kept.size(), static_cast<std::size_t>(limit));
  result.reserve(count);
  for (std::size_t i = 0; i < count; ++i) result.push_back(*kept[i].second);
  return result;
}

}  // namespace tavimond
