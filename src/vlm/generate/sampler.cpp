#include "vlm/generate/sampler.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tavimond::vlm {
namespace {

bool finite(float value) { return std::isfinite(value); }

// How many of the best candidates to sort first when looking for the top-p cut; the mass is almost
// always that concentrated, and sorting the whole vocabulary for every token would cost milliseconds.
constexpr std::size_t kFirstSortedCandidates = 64;

}  // namespace

void SamplingSettings::validate() const {
  const auto fail = [](const char* what) { throw std::invalid_argument(std::string("sampling: ") + what); };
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
  settings_.validate();
  if (settings_.seed) {
    random_.seed(*settings_.seed);
  } else {
    std::random_device device;
    random_.seed((std::uint64_t{device()} << 32) ^ device());
  }
}

void Sampler::seedWindow(std::span<const TokenId> prompt) {
  const auto keep = std::min<std::size_t>(prompt.size(), static_cast<std::size_t>(settings_.penaltyWindow));
  for (const TokenId token : prompt.subspan(prompt.size() - keep)) remember(token);
}

void Sampler::remember(TokenId token) {
  if (settings_.penaltyWindow == 0) return;
  if (window_.size() == static_cast<std::size_t>(settings_.penaltyWindow)) window_.erase(window_.begin());
  window_.push_back(token);
}

void Sampler::applyPenalties(std::span<float> logits) {
  const bool repetition = settings_.repetitionPenalty && *settings_.repetitionPenalty != 1.0f;
  const bool presence = settings_.presencePenalty && *settings_.presencePenalty != 0.0f;
  if (!repetition && !presence) return;
  std::vector<TokenId> seen = window_;
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  for (const TokenId token : seen) {
    if (token < 0 || static_cast<std::size_t>(token) >= logits.size()) continue;
    float& logit = logits[static_cast<std::size_t>(token)];
    if (repetition) logit = logit < 0 ? logit * *settings_.repetitionPenalty : logit / *settings_.repetitionPenalty;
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
  const auto best = std::max_element(logits.begin(), logits.end());
  if (settings_.temperature == 0.0f) return static_cast<TokenId>(best - logits.begin());
  const float max = *best;

  // Candidates, best first where an order is needed. Probabilities are relative to the best token.
  candidates_.clear();
  candidates_.reserve(logits.size());
  const float minRelative = settings_.minP > 0 ? settings_.minP : 0.0f;
  for (std::size_t i = 0; i < logits.size(); ++i) {
    // min-p on e^(l − max) ≥ minP: a token below it can never survive.
    if (minRelative > 0 && std::exp(logits[i] - max) < minRelative) continue;
    candidates_.emplace_back(logits[i], static_cast<TokenId>(i));
  }
  const auto byLogit = [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); };
  if (settings_.topK > 0 && static_cast<std::size_t>(settings_.topK) < candidates_.size()) {
    std::nth_element(candidates_.begin(), candidates_.begin() + settings_.topK, candidates_.end(), byLogit);
    candidates_.resize(static_cast<std::size_t>(settings_.topK));
  }
  if (settings_.topP < 1.0f) {
    double total = 0;  // the whole distribution's mass, relative to the best token
    for (const float logit : logits) total += std::exp(double(logit) - max);
    const double limit = double(settings_.topP) * total;
    std::size_t sorted = 0;
    double above = 0;
    std::size_t keep = candidates_.size();
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      if (i == sorted) {
        const std::size_t next = std::min(candidates_.size(), std::max(kFirstSortedCandidates, 8 * sorted));
        std::partial_sort(candidates_.begin() + sorted, candidates_.begin() + next, candidates_.end(), byLogit);
        sorted = next;
      }
      if (above >= limit) {
        keep = i;
        break;
      }
      above += std::exp(double(candidates_[i].first) - max);
    }
    candidates_.resize(keep);
  }

  // Running totals of the weights: the draw falls into one token's interval.
  cumulative_.resize(candidates_.size());
  double sum = 0;
  const double inverseTemperature = 1.0 / settings_.temperature;
  for (std::size_t i = 0; i < candidates_.size(); ++i) {
    sum += std::exp((double(candidates_[i].first) - max) * inverseTemperature);
    cumulative_[i] = sum;
  }
  const double target = std::uniform_real_distribution<double>(0.0, sum)(random_);
  const auto at = std::upper_bound(cumulative_.begin(), cumulative_.end(), target) - cumulative_.begin();
  return candidates_[std::min<std::size_t>(static_cast<std::size_t>(at), candidates_.size() - 1)].second;
}

}  // namespace tavimond::vlm
