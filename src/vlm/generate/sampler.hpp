#pragma once

// Picks each next token from the decoder's logits.
//
// Penalties look at a window of the last `penaltyWindow` tokens, seeded with the end of the prompt and
// fed every sampled token; each distinct id in it counts once. The repetition penalty p divides a
// positive logit by p and multiplies a negative one by p; the presence penalty is subtracted.
//
// Then, at temperature 0, the largest logit wins (the lowest id among equals). Otherwise the filters
// judge the distribution softmax(logits) and a token must pass every one that is on: top-k keeps the k
// most probable tokens, top-p the most probable tokens until their mass reaches p (a token stays when
// the tokens ranked above it carry less than p), min-p the tokens at least minP times as probable as the
// best. The token is drawn from the survivors with weights e^(logit / temperature).

#include "vlm/model/token_id.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace tavimond::vlm {

struct SamplingSettings {
  float temperature = 0.2f;  // 0: greedy
  float topP = 0.9f;         // 1: off
  std::int64_t topK = 0;     // 0: off
  float minP = 0.0f;         // 0: off
  std::optional<float> repetitionPenalty = 1.05f;
  std::optional<float> presencePenalty;
  std::int64_t penaltyWindow = 20;
  std::optional<std::uint64_t> seed;  // none: a fresh seed from the system

  // Throws std::invalid_argument naming the first setting out of range.
  void validate() const;

  bool operator==(const SamplingSettings&) const = default;
};

class Sampler {
 public:
  explicit Sampler(const SamplingSettings& settings);

  // Puts the last tokens of the prompt into the penalty window.
  void seedWindow(std::span<const TokenId> prompt);

  // The next token. Applies the penalties to `logits` in place, and adds the token to the window.
  TokenId sample(std::span<float> logits);

 private:
  void applyPenalties(std::span<float> logits);
  TokenId draw(std::span<const float> logits);
  void keepTopP(std::span<const float> logits, float max);
  void remember(TokenId token);

  SamplingSettings settings_;
  std::vector<TokenId> window_;  // oldest first
  std::mt19937_64 random_;
  // Work buffers, kept between tokens.
  std::vector<float> relative_;  // e^(logit − max)
  std::vector<TokenId> kept_;
  std::vector<TokenId> boundary_;
  std::vector<std::uint16_t> bins_;  // each token's bin in the top-p search
  std::vector<double> binMass_;
  std::vector<float> weights_;
  std::vector<double> cumulative_;
};

}  // namespace tavimond::vlm
