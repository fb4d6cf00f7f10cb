/*
 * Turns one row of logits into a token: sample() penalizes the logits in place, lets draw()
 * choose, then records the choice for the following calls. draw() first fills relative_, which
 * both keepTopP() and the min-p test read, and narrows the candidates in kept_. With all filters
 * off kept_ stays empty and positions serve directly as ids. The work buffers are overwritten on
 * every draw that uses them, so only window_ and the random state carry meaning from one token to
 * the next.
 */
#include "vlm/generate/sampler.hpp"

#include "vlm/ops/exp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tavimond::vlm {
namespace {

bool finite(float value) { return std::isfinite(value); }

// The index of the largest logit, the lowest among equals (as std::max_element), over eight interleaved
// lanes so that the comparisons do not wait on each other: a vocabulary has 150,000 logits.
std::size_t largestIndex(std::span<const float> logits) {
  constexpr std::size_t kLanes = 8;
  const std::size_t n = logits.size();
  if (n < kLanes)
    return static_cast<std::size_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
  std::array<float, kLanes> best;
  std::array<std::size_t, kLanes> at;
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    best[lane] = logits[lane];
    at[lane] = lane;
  }
  std::size_t i = kLanes;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      // The strict comparison keeps the earlier index when a lane meets an equal value.
      const bool larger = best[lane] < logits[i + lane];
      best[lane] = larger ? logits[i + lane] : best[lane];
      at[lane] = larger ? i + lane : at[lane];
    }
  }
  // Lanes finish in no index order, so ties need the explicit index test. With equal maxima at 9
  // and 16, lane 0 offers 16 and lane 1 offers 9, and 9 wins.
  std::size_t winner = at[0];
  for (std::size_t lane = 1; lane < kLanes; ++lane)
    if (logits[winner] < best[lane] || (!(best[lane] < logits[winner]) && at[lane] < winner))
      winner = at[lane];
  // The leftover indices are higher than all those in the lanes, so a strict comparison is enough
  // to keep the lowest.
  for (; i < n; ++i)
    if (logits[winner] < logits[i]) winner = i;
  return winner;
}

}  // namespace

void SamplingSettings::validate() const {
  const auto fail = [](const char* what) { throw std::invalid_argument(std::string("sampling: ") + what); };
  // The finite test is needed beside the range test, since NaN compares false with everything and
  // would pass the latter.
  if (!finite(temperature) || temperature < 0) fail("temperature must be a finite number >= 0");
  if (!finite(topP) || topP <= 0 || topP > 1) fail("top-p must lie in (0, 1]");
  if (topK < 0) fail("top-k must be >= 0");
  if (!finite(minP) || minP < 0 || minP >= 1) fail("min-p must lie in [0, 1)");
  if (repetitionPenalty && (!finite(*repetitionPenalty) || *repetitionPenalty <= 0))
    fail("the repetition penalty must be a finite number > 0");
  if (presencePenalty && !finite(*presencePenalty)) fail("the presence penalty must be finite");
  if (penaltyWindow < 0) fail("the penalty window must be >= 0");
}

Sampler::Sampler(const SamplingSettings& settings) : settings_(settings) {
  // Must precede any use of the window size, which is later cast to an unsigned type and so may
  // not be negative.
  settings_.validate();
  if (settings_.seed) {
    random_.seed(*settings_.seed);
  } else {
    std::random_device device;
    random_.seed((std::uint64_t{device()} << 32) ^ device());
  }
}

void Sampler::seedWindow(std::span<const TokenId> prompt) {
  // With a window of 20, a prompt of 100 tokens contributes its last 20 and a prompt of 5
  // contributes all 5.
  const auto keep = std::min<std::size_t>(prompt.size(), static_cast<std::size_t>(settings_.penaltyWindow));
  for (const TokenId token : prompt.subspan(prompt.size() - keep)) remember(token);
}

void Sampler::remember(TokenId token) {
  // Without this return, an empty window would count as full and the erase below would act on an
  // empty vector.
  if (settings_.penaltyWindow == 0) return;
  if (window_.size() == static_cast<std::size_t>(settings_.penaltyWindow)) window_.erase(window_.begin());
  window_.push_back(token);
}

void Sampler::applyPenalties(std::span<float> logits) {
  // A factor of 1 and an offset of 0 change nothing, so they count as off and spare the sort.
  const bool repetition = settings_.repetitionPenalty && *settings_.repetitionPenalty != 1.0f;
  const bool presence = settings_.presencePenalty && *settings_.presencePenalty != 0.0f;
  if (!repetition && !presence) return;
  // Sorts a copy, because window_ itself must stay in order of age for remember() to drop the
  // oldest.
  std::vector<TokenId> seen = window_;
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  for (const TokenId token : seen) {
    // Ids without a logit are skipped, as they would index outside the row.
    if (token < 0 || static_cast<std::size_t>(token) >= logits.size()) continue;
    float& logit = logits[static_cast<std::size_t>(token)];
    // The sign decides the operation so that a penalty above 1 always lowers the logit: at 1.05,
    // 2.1 becomes 2.0 and -2.0 becomes -2.1.
    if (repetition)
      logit = logit < 0 ? logit * *settings_.repetitionPenalty : logit / *settings_.repetitionPenalty;
    if (presence) logit -= *settings_.presencePenalty;
  }
}

TokenId Sampler::sample(std::span<float> logits) {
  if (logits.empty()) throw std::invalid_argument("sampler: no logits");
  applyPenalties(logits);
  const TokenId token = draw(logits);
  remember(token);
  return token;
}

TokenId Sampler::draw(std::span<const float> logits) {
  const std::size_t best = largestIndex(logits);
  // Greedy choice ignores the filters, uses no random number and avoids the division by the
  // temperature below.
  if (settings_.temperature == 0.0f) return static_cast<TokenId>(best);
  const float max = logits[best];
  const std::size_t n = logits.size();

  // Probabilities relative to the best token: e^(logit − max).
  relative_.resize(n);
  // Subtracting the maximum keeps the exponents at or below 0, so the exponential cannot overflow,
  // and leaves the ratios between probabilities unchanged. Min-p can then compare directly: at
  // 0.05, a logit 3 below the best gives about 0.0498 and is dropped.
  for (std::size_t i = 0; i < n; ++i) relative_[i] = logits[i] - max;
  ops::expInPlace(relative_.data(), static_cast<std::int64_t>(n));

  const bool topP = settings_.topP < 1.0f;
  const bool topK = settings_.topK > 0 && static_cast<std::size_t>(settings_.topK) < n;
  const bool minP = settings_.minP > 0;
  kept_.clear();
  // Each filter keeps a leading part of the same ranking, so applying them one after another gives
  // their intersection. Top-p goes first, with its mass measured over the full distribution.
  if (topP) {
    keepTopP(logits, max);
  } else if (topK || minP) {
    kept_.resize(n);
    for (std::size_t i = 0; i < n; ++i) kept_[i] = static_cast<TokenId>(i);
  }
  if (minP)
    std::erase_if(kept_,
                  [&](TokenId id) { return relative_[static_cast<std::size_t>(id)] < settings_.minP; });
  if (topK && kept_.size() > static_cast<std::size_t>(settings_.topK)) {
    const auto better = [&](TokenId a, TokenId b) {
      return logits[a] > logits[b] || (logits[a] == logits[b] && a < b);
    };
    // Only the split at k matters, since the draw below needs no sorted candidates; this avoids a
    // full sort.
    std::nth_element(kept_.begin(), kept_.begin() + settings_.topK, kept_.end(), better);
    kept_.resize(static_cast<std::size_t>(settings_.topK));
  }
  const bool everyToken = !topP && !topK && !minP;
  const std::size_t count = everyToken ? n : kept_.size();

  // Weights at the temperature, e^((logit − max) / T), as running totals the draw falls into.
  weights_.resize(count);
  // The temperature enters only after filtering. At 0.2, a logit 1 below the best weighs e^-5,
  // about 0.007.
  const float inverseTemperature = 1.0f / settings_.temperature;
  for (std::size_t j = 0; j < count; ++j)
    weights_[j] = (logits[everyToken ? j : kept_[j]] - max) * inverseTemperature;
  ops::expInPlace(weights_.data(), static_cast<std::int64_t>(count));
  cumulative_.resize(count);
  double sum = 0;
  for (std::size_t j = 0; j < count; ++j) cumulative_[j] = sum += weights_[j];
  const double target = std::uniform_real_distribution<double>(0.0, sum)(random_);
  // Picks the first running total above the target: for totals 1.0 and 1.5, a target of 1.2 gives
  // index 1. The minimum catches a target that rounding puts at the sum itself, where the search
  // would run past the end.
  const auto at = std::min<std::size_t>(
      static_cast<std::size_t>(std::upper_bound(cumulative_.begin(), cumulative_.end(), target) -
                               cumulative_.begin()),
      count - 1);
  return everyToken ? static_cast<TokenId>(at) : kept_[at];
}

// The top-p set in linear time: the tokens are binned by how far their logit lies below the best, the
// bin in which the mass reaches p is found from the bins' masses, and only that bin is sorted.
void Sampler::keepTopP(std::span<const float> logits, float max) {
  constexpr int kBinsPerUnit = 64;
  constexpr int kBins = 32 * kBinsPerUnit;  // logits more than 32 below the best share the last bin
  const std::size_t n = logits.size();
  const auto binOf = [&](std::size_t i) {
    const float below = (max - logits[i]) * kBinsPerUnit;
    // Compared as a float before the cast, since a very large distance would not fit an int. A
    // logit 0.5 below the best lands in bin 32, one 40 below in the last bin, 2047.
    return below < float(kBins - 1) ? static_cast<int>(below) : kBins - 1;
  };
  // Four sets of bins, so that neighbouring tokens in one bin do not wait on each other's sums.
  constexpr std::size_t kSets = 4;
  bins_.resize(n);
  binMass_.assign(kSets * kBins, 0.0);
  std::size_t i = 0;
  for (; i + kSets <= n; i += kSets) {
    for (std::size_t set = 0; set < kSets; ++set) {
      const int bin = binOf(i + set);
      bins_[i + set] = static_cast<std::uint16_t>(bin);
      binMass_[set * kBins + static_cast<std::size_t>(bin)] += relative_[i + set];
    }
  }
  // The up to three remaining tokens go into the first set, into which the other sets are then
  // folded.
  for (; i < n; ++i) {
    const int bin = binOf(i);
    bins_[i] = static_cast<std::uint16_t>(bin);
    binMass_[static_cast<std::size_t>(bin)] += relative_[i];
  }
  double total = 0;
  for (int b = 0; b < kBins; ++b) {
    for (std::size_t set = 1; set < kSets; ++set)
      binMass_[static_cast<std::size_t>(b)] += binMass_[set * kBins + static_cast<std::size_t>(b)];
    total += binMass_[static_cast<std::size_t>(b)];
  }
  const double limit = double(settings_.topP) * total;
  double above = 0;
  int cut = kBins - 1;
  // For bin masses 1.0, 0.5 and 0.3 with p = 0.8, the limit is 1.44; the second bin reaches 1.5,
  // so cut is 1 and above stays at 1.0.
  for (int b = 0; b < kBins; ++b) {
    if (above + binMass_[b] >= limit) {
      cut = b;
      break;
    }
    above += binMass_[b];
  }
  boundary_.clear();
  // Tokens in bins before the cut outrank everything in it and stay without sorting; later bins
  // are dropped.
  for (std::size_t t = 0; t < n; ++t) {
    const int bin = bins_[t];
    if (bin < cut) kept_.push_back(static_cast<TokenId>(t));
    if (bin == cut) boundary_.push_back(static_cast<TokenId>(t));
  }
  // A token stays while the tokens ranked above it carry less than p.
  std::sort(boundary_.begin(), boundary_.end(),
            [&](TokenId a, TokenId b) { return logits[a] > logits[b] || (logits[a] == logits[b] && a < b); });
  // Continues the example: boundary tokens of 0.3 and 0.2 both stay, as the mass before them is
  // 1.0 and 1.3, below 1.44. The best token always survives, because nothing ranks above it.
  for (const TokenId id : boundary_) {
    if (above >= limit) break;
    kept_.push_back(id);
    above += relative_[static_cast<std::size_t>(id)];
  }
}

}  // namespace tavimond::vlm
