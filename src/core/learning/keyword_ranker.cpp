/*
 * Puts a photo's keywords in order of usefulness. Each keyword is replaced by its preferred form
 * and repeats are dropped; the first `keepFirst` then stay in place, and the rest are sorted by a
 * score made of their position, buyer demand and the user's habit.
 */
#include "core/learning/keyword_ranker.hpp"

#include "core/keywords/keywords.hpp"
#include "core/learning/keyword_key.hpp"
#include "core/learning/text_walk.hpp"

#include <algorithm>

namespace tavimond::KeywordRanker {

std::vector<std::string> rank(const std::vector<std::string>& keywords, const KeywordMemory& memory,
                              const DemandList& demand) {
  std::vector<std::string> forms;  // preferred forms, first occurrence of each
  // Runs parallel to `forms`: the same index means the same keyword in both.
  std::vector<std::string> keys;   // their composed forms, for lookups
  TextSet seen;
  for (const std::string& keyword : keywords) {
    std::string form = memory.preferredForm(keyword);
    std::string key = learning::composed(form);
    if (!seen.insert(key).second) continue;
    forms.push_back(std::move(form));
    keys.push_back(std::move(key));
  }
  if (forms.size() < 5) return forms;

  const TextMap<double> weights = demand.wordWeights();
  // Starting at 1 keeps the division below from dividing by zero when there are no weights.
  double top = 1;
  for (const auto& [word, weight] : weights) top = std::max(top, weight);
  std::int64_t maxCount = 1;
  for (const auto& [keyword, count] : memory.counts) maxCount = std::max(maxCount, count);

  struct Ranked {
    double score;
    std::size_t position;
  };
  const std::size_t n = forms.size() - keepFirst;
  std::vector<Ranked> tail;
  tail.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& key = keys[keepFirst + i];
    // Falls evenly from 0.5: four keywords get 0.5, 0.375, 0.25 and 0.125.
    const double position = 0.5 * (1.0 - static_cast<double>(i) / static_cast<double>(n));
    if (Keywords::isGeneric(key)) {
      // Gives at most -0.5, below any keyword whose demand and habit are not negative.
      tail.push_back({position - 1.0, i});
      continue;
    }
    double heaviest = 0;
    bool hasWords = false;
    learning::forEachWord(key, [&](std::string_view word) {
      auto found = learning::isAscii(word) ? weights.find(word) : weights.find(learning::composed(word));
      const double weight = found == weights.end() ? 0 : found->second;
      heaviest = hasWords ? std::max(heaviest, weight) : weight;
      hasWords = true;
    });
    const double demandPart = hasWords ? heaviest / top : 0;
    const double bonus = demand.terms.contains(key) ? 0.3 : 0;
    const auto count = memory.counts.find(key);
    const double habit =
        count == memory.counts.end() ? 0 : static_cast<double>(count->second) / static_cast<double>(maxCount);
    // Position 0.25, half the top weight, a listed term and half the top count give 0.25 + 1.2 *
    // 0.8 + 0.6 * 0.5 = 1.51.
    tail.push_back({position + 1.2 * std::min(demandPart + bonus, 1.0) + 0.6 * habit, i});
  }
  // Stable, so equal scores keep the order they came in.
  std::stable_sort(tail.begin(), tail.end(),
                   [](const Ranked& a, const Ranked& b) { return a.score > b.score; });

  std::vector<std::string> ranked(forms.begin(), forms.begin() + keepFirst);
  for (const Ranked& r : tail) ranked.push_back(std::move(forms[keepFirst + r.position]));
  return ranked;
}

}  // namespace tavimond::KeywordRanker
