// The shot list of the insights: subjects that sell on few photos, and buyer searches no photo covers.

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/keywords/keywords.hpp"
#include "core/learning/keyword_key.hpp"
#include "core/learning/text_walk.hpp"
#include "core/portfolio/insights/insights.hpp"
#include "core/portfolio/insights/internal/text_ids.hpp"
#include "core/portfolio/reports/money.hpp"
#include "core/text/text.hpp"

namespace tavimond {

namespace {

using Kind = Insights::ShotIdea::Kind;

// A double holds this value exactly, but not the largest int64, which would round up to it. The
// comparisons are therefore strict.
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63

// A weight that can be written as a whole number and scored.
bool usableWeight(double weight) { return std::isfinite(weight) && std::fabs(weight) < kInt64Limit; }

// The buyer-search list without the terms whose weight cannot be written or scored: the list itself
// when every weight is usable, else a copy kept in `filtered`.
const DemandList& usableDemand(const DemandList& demand, std::optional<DemandList>& filtered) {
  const auto usable = [](const auto& entry) { return usableWeight(entry.second); };
  // The result refers either to `demand` or into `filtered`, so the caller must keep both alive
  // while using it.
  if (std::all_of(demand.terms.begin(), demand.terms.end(), usable)) return demand;
  DemandList& copy = filtered.emplace();
  for (const auto& entry : demand.terms) {
    if (usable(entry)) copy.terms.insert(entry);
  }
  return copy;
}

// A negative limit becomes 0 before the cast, which would otherwise turn it into a huge count.
std::size_t clampLimit(std::int64_t limit) {
  return static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
}

// The distinct words of a text in canonically composed form, in order.
void wordsOf(std::string_view text, std::vector<std::string>& out) {
  learning::forEachWord(text, [&](std::string_view word) {
    std::string composed = learning::composed(word);
    // Words are added to what `out` already holds, and duplicates are checked against that too, so
    // callers clear it between texts.
    if (std::find(out.begin(), out.end(), composed) == out.end()) out.push_back(std::move(composed));
  });
}

std::int64_t roundedMicros(double micros) {
  // The negated comparisons saturate values outside the int64 range before llround sees them. NaN
  // fails the first comparison and gives the minimum.
  if (!(micros > -kInt64Limit)) return std::numeric_limits<std::int64_t>::min();
  if (!(micros < kInt64Limit)) return std::numeric_limits<std::int64_t>::max();
  return std::llround(micros);
}

}  // namespace

std::string_view shotIdeaKindText(Kind kind) {
  return kind == Kind::sellsButFew ? "sellsButFew" : "buyersSearch";
}

// Reads back the texts of shotIdeaKindText, so the two must change together. The match is exact,
// and other text gives no kind.
std::optional<Kind> shotIdeaKindNamed(std::string_view text) {
  if (text == "sellsButFew") return Kind::sellsButFew;
  if (text == "buyersSearch") return Kind::buyersSearch;
  return std::nullopt;
}

std::vector<Insights::ShotIdea> Insights::salesIdeas(const std::optional<std::string>& currency,
                                                     std::int64_t fewPhotos, std::int64_t limit,
                                                     const DemandList& usable) const {
  const std::optional<std::string> chosen = currency ? currency : primaryCurrency();
  if (!chosen) return {};
  TextMap<double> demandWords = usable.wordWeights();
  // Generic words must go before the scale is taken, or a heavy one would shrink the effect of the
  // others.
  for (const std::string& generic : Keywords::generic()) demandWords.erase(generic);
  // Starting at 1 rules out division by zero and keeps small weights small: if the greatest weight
  // is 0.5, it raises a value by half, not to double.
  double scale = 1;
  for (const auto& [word, weight] : demandWords) scale = std::max(scale, weight);

  struct Candidate {
    KeywordStat stat{};
    double value = 0;
    std::optional<double> demand{};
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> words;
  for (KeywordStat& stat : keywordStats(chosen, 1, true)) {
    // Keeps keywords on at most `fewPhotos` photos, with at least one photo sold and a positive
    // net.
    if (stat.photos > fewPhotos || stat.sellingPhotos < 1 || stat.netMicros < 1) continue;
    std::optional<double> demand{};
    words.clear();
    wordsOf(stat.keyword, words);
    for (const std::string& word : words) {
      const auto found = demandWords.find(word);
      // A keyword of several words takes the greatest weight among them. Demand stays unset if
      // none of its words is searched.
      if (found != demandWords.end()) demand = std::max(demand.value_or(found->second), found->second);
    }
    // Demand can at most double a value. With a scale of 40 and a demand of 10 the factor is 1.25,
    // so a shrunk value of 8 becomes 10.
    const double factor = 1 + std::min(demand.value_or(0) / scale, 1.0);
    candidates.push_back(Candidate{std::move(stat), 0, demand});
    // Reads the stored candidate, because `stat` has been moved from.
    candidates.back().value = candidates.back().stat.shrunkMicros * factor;
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.value != b.value) return a.value > b.value;
    return text::codePointLess(a.stat.keyword, b.stat.keyword);
  });
  std::vector<ShotIdea> ideas;
  // After sorting, the first candidate has the greatest value and the scores are shares of it:
  // values 10 and 4 score 1 and 0.4. With no candidates the loop below does not run.
  const double best = candidates.empty() ? 1 : candidates.front().value;
  for (std::size_t i = 0; i < candidates.size() && i < clampLimit(limit); ++i) {
    const Candidate& c = candidates[i];
    ideas.push_back(ShotIdea{.kind = Kind::sellsButFew,
                             .term = c.stat.keyword,
                             .reason = std::to_string(c.stat.sellingPhotos) + " of your " +
                                       std::to_string(c.stat.photos) + " photos sold, " +
                                       Money::format(roundedMicros(c.stat.perPhotoMicros), *chosen) +
                                       " per photo.",
                             .score = c.value / best,
                             .photos = c.stat.photos,
                             .perPhotoMicros = c.stat.perPhotoMicros,
                             .currency = *chosen,
                             .demandWeight = c.demand});
  }
  return ideas;
}

std::vector<Insights::DemandGap> Insights::demandGaps() const {
  std::optional<DemandList> filtered;
  return gapsOf(usableDemand(demand_, filtered));
}

// Gives each search word a number, lists the photos that carry it, and intersects the lists of
// each search. An empty intersection is a gap: no single photo has all the words.
std::vector<Insights::DemandGap> Insights::gapsOf(const DemandList& usable) const {
  if (usable.terms.empty()) return {};
  // The searches worth judging, with the numbers of their words.
  portfolio::TextIDs wordIDs;
  struct Search {
    // Points into `usable`, which stays unchanged and outlives the searches.
    const std::string* term;
    double weight;
    std::vector<std::uint32_t> words;
  };
  std::vector<Search> searches;
  std::vector<std::string> words;
  for (const auto& [term, weight] : usable.terms) {
    words.clear();
    wordsOf(term, words);
    if (words.empty() || !(weight > 0)) continue;
    // Only a one-word search is dropped as generic. In a longer search a generic word stays and
    // must be found on the photo like the others.
    if (words.size() == 1 && Keywords::isGeneric(term)) continue;
    Search search{&term, weight, {}};
    for (const std::string& word : words) search.words.push_back(wordIDs.id(word));
    searches.push_back(std::move(search));
  }
  if (searches.empty()) return {};

  // Which photos carry each search word in their keywords or title; other words are not kept.
  std::vector<std::vector<std::uint32_t>> photosOf(wordIDs.size());
  // The last photo noted for each word; the maximum stands for none yet.
  std::vector<std::uint32_t> lastPhoto(wordIDs.size(), std::numeric_limits<std::uint32_t>::max());
  TextMap<std::vector<std::uint32_t>> keywordWords;  // stored keyword -> its search words
  std::vector<std::uint32_t> found;
  const auto collect = [&](std::string_view text) {
    found.clear();
    learning::forEachWord(text, [&](std::string_view word) {
      // An ASCII word is already in composed form, so it is looked up directly without building a
      // string.
      const std::string composed = learning::isAscii(word) ? std::string() : learning::composed(word);
      const std::string_view key = composed.empty() ? word : std::string_view(composed);
      // Uses find, not id, so words outside the searches get no number and `photosOf` keeps its
      // size.
      if (const auto id = wordIDs.find(key)) found.push_back(*id);
    });
    // The lambda returns a copy, so `found` can be reused while an earlier result is kept in the
    // map.
    return found;
  };
  for (std::uint32_t p = 0; p < snapshot_.photos.size(); ++p) {
    const PortfolioPhoto& photo = snapshot_.photos[p];
    const auto note = [&](const std::vector<std::uint32_t>& ids) {
      for (const std::uint32_t id : ids) {
        // A word in both a keyword and the title is noted once per photo. As photos are visited in
        // order, each list is ascending without repeats, which set_intersection below relies on.
        if (lastPhoto[id] == p) continue;
        lastPhoto[id] = p;
        photosOf[id].push_back(p);
      }
    };
    for (const std::string& keyword : photo.keywords) {
      auto known = keywordWords.find(keyword);
      // A keyword shared by many photos is split into words only once.
      if (known == keywordWords.end()) known = keywordWords.emplace(keyword, collect(keyword)).first;
      note(known->second);
    }
    note(collect(photo.title));
  }

  std::vector<DemandGap> gaps;
  std::vector<const std::vector<std::uint32_t>*> lists;
  std::vector<std::uint32_t> common;
  std::vector<std::uint32_t> next;
  for (const Search& search : searches) {
    lists.clear();
    for (const std::uint32_t id : search.words) lists.push_back(&photosOf[id]);
    // Starting with the shortest list keeps the intermediate results small and lets the loop stop
    // early.
    std::sort(lists.begin(), lists.end(), [](const auto* a, const auto* b) { return a->size() < b->size(); });
    common = *lists.front();
    for (std::size_t i = 1; i < lists.size() && !common.empty(); ++i) {
      next.clear();
      // Lists {1, 4, 7} and {4, 9} leave {4}: photo 4 covers the search. Its words may come from
      // different keywords and the title.
      std::set_intersection(common.begin(), common.end(), lists[i]->begin(), lists[i]->end(),
                            std::back_inserter(next));
      common.swap(next);
    }
    if (common.empty()) gaps.push_back(DemandGap{*search.term, search.weight});
  }
  // Terms are stored composed, so byte order is code point order.
  std::sort(gaps.begin(), gaps.end(), [](const DemandGap& a, const DemandGap& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.term < b.term;
  });
  return gaps;
}

Insights::ShotList Insights::shotList(const std::optional<std::string>& currency, std::int64_t fewPhotos,
                                      std::int64_t limit) const {
  std::optional<DemandList> filtered;
  // Filtered once here, so both halves of the list judge the same searches.
  const DemandList& usable = usableDemand(demand_, filtered);
  ShotList list;
  list.fromSales = salesIdeas(currency, fewPhotos, limit, usable);
  const std::vector<DemandGap> gaps = gapsOf(usable);
  for (std::size_t i = 0; i < gaps.size() && i < clampLimit(limit); ++i) {
    // The filter keeps weights within int64, so the cast in the text is defined; it cuts 3.7 to 3.
    // Gaps have positive weights sorted downwards, so dividing by the first gives scores of at
    // most 1.
    list.fromDemand.push_back(ShotIdea{.kind = Kind::buyersSearch,
                                       .term = gaps[i].term,
                                       .reason = "Buyers searched this " +
                                                 std::to_string(static_cast<std::int64_t>(gaps[i].weight)) +
                                                 " times; none of your photos covers it.",
                                       .score = gaps[i].weight / gaps.front().weight,
                                       .photos = 0,
                                       .demandWeight = gaps[i].weight});
  }
  // The limit applies to each half, so the ranked list can hold twice as many ideas.
  list.ranked = list.fromSales;
  list.ranked.insert(list.ranked.end(), list.fromDemand.begin(), list.fromDemand.end());
  std::stable_sort(list.ranked.begin(), list.ranked.end(), [](const ShotIdea& a, const ShotIdea& b) {
    if (a.score != b.score) return a.score > b.score;
    // Each half is scored against its own best, so equal scores at the top are expected, and sales
    // ideas then go first. Sales scores 1 and 0.4 with demand scores 1 and 0.7 rank as sale,
    // demand, demand, sale.
    if (a.kind != b.kind) return a.kind == Kind::sellsButFew;
    return text::codePointLess(a.term, b.term);
  });
  return list;
}

}  // namespace tavimond
