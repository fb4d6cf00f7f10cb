/*
 * Checks the Sampler on logits small enough to work out by hand. The penalty tests use temperature
 * 0, where the result is the argmax after penalties and can be compared exactly. The filter and
 * temperature tests draw thousands of tokens from a fixed seed and look at which ones appear, or
 * how often. A Sampler carries state from one sample() to the next, so each case builds its own
 * and hands it a fresh copy of the logits.
 */
#include "vlm/generate/sampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace tavimond::vlm {
namespace {

SamplingSettings greedy() {
  SamplingSettings s;
  s.temperature = 0;
  s.repetitionPenalty.reset();
  return s;
}

// Logits whose softmax is exactly the given probabilities.
std::vector<float> logitsOf(const std::vector<double>& probabilities) {
  std::vector<float> logits;
  // Softmax undoes the logarithm, and its divisor is 1 when the probabilities add up to 1.
  for (const double p : probabilities) logits.push_back(static_cast<float>(std::log(p)));
  return logits;
}

TEST(Sampler, PenalisesTheWindowOnceAndOnlyTheWindow) {
  struct Case {
    const char* what;
    std::vector<float> logits;
    std::vector<TokenId> prompt;
    std::optional<float> repetition;
    std::optional<float> presence;
    TokenId expected;
  };
  // With penalty 1.05, 2.0 drops to about 1.905, below 1.95 but above 1.85; applied twice it would
  // be 1.814 and lose to 1.85. A negative logit is multiplied, as -1.0 becomes -1.05, since
  // dividing would raise it. Presence takes 2.0 to 1.4, below 1.5. In the window case the fives
  // push token 0 out, so its 2.0 stands.
  const std::vector<Case> cases{
      {"no penalty: argmax", {2.0f, 1.95f, -1.0f}, {0}, std::nullopt, std::nullopt, 0},
      {"positive logit divided", {2.0f, 1.95f, -1.0f}, {0}, 1.05f, std::nullopt, 1},
      {"negative logit multiplied", {-1.0f, -1.02f}, {0}, 1.05f, std::nullopt, 1},
      {"a repeated id counts once", {2.0f, 1.85f}, {0, 0, 0, 0}, 1.05f, std::nullopt, 0},
      {"presence subtracted", {2.0f, 1.5f}, {0}, std::nullopt, 0.6f, 1},
      {"only the last 20 tokens",
       {2.0f, 1.95f},
       {0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
       1.05f,
       std::nullopt,
       0},
      {"ids outside the logits ignored", {1.0f, 2.0f}, {7, -1}, 1.05f, 3.0f, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SamplingSettings settings = greedy();
    settings.repetitionPenalty = c.repetition;
    settings.presencePenalty = c.presence;
    Sampler sampler(settings);
    sampler.seedWindow(c.prompt);
    auto logits = c.logits;
    EXPECT_EQ(sampler.sample(logits), c.expected);
  }
}

TEST(Sampler, SampledTokensJoinTheWindow) {
  SamplingSettings settings = greedy();
  settings.repetitionPenalty = 2.0f;
  Sampler sampler(settings);
  const std::vector<float> logits{3.0f, 2.0f, 1.0f};
  std::vector<TokenId> picked;
  for (int i = 0; i < 3; ++i) {
    // Penalties written into a shared vector would compound from one pick to the next.
    auto copy = logits;
    picked.push_back(sampler.sample(copy));
  }
  // 3 → 1.5 after the first pick; then 2 → 1 after the second.
  EXPECT_EQ(picked, (std::vector<TokenId>{0, 1, 0}));
}

// Draws many tokens and counts them.
std::map<TokenId, int> draws(SamplingSettings settings, const std::vector<float>& logits, int count) {
  // Sampled tokens join the penalty window, so a penalty would make the odds drift from draw to
  // draw. The settings are a copy, and the caller's stay as they were.
  settings.repetitionPenalty.reset();
  settings.seed = 1234;
  Sampler sampler(settings);
  std::map<TokenId, int> seen;
  for (int i = 0; i < count; ++i) {
    auto copy = logits;
    ++seen[sampler.sample(copy)];
  }
  return seen;
}

TEST(Sampler, FiltersKeepTheRightTokens) {
  const auto logits = logitsOf({0.5, 0.3, 0.15, 0.05});
  struct Case {
    const char* what;
    float topP;
    std::int64_t topK;
    float minP;
    std::set<TokenId> expected;
  };
  // The mass above the four tokens is 0, 0.5, 0.8 and 0.95. Top-p keeps a token while that mass is
  // below p, so 0.75 drops token 2 and 0.85 keeps it. Min-p scales with the best token: 0.25 · 0.5
  // = 0.125 lets 0.15 pass and stops 0.05.
  const std::vector<Case> cases{
      {"no filter", 1.0f, 0, 0.0f, {0, 1, 2, 3}},
      {"top-p stops once the mass above reaches p", 0.75f, 0, 0.0f, {0, 1}},
      {"top-p keeps the token that crosses p", 0.85f, 0, 0.0f, {0, 1, 2}},
      {"top-p keeps the best token alone", 0.3f, 0, 0.0f, {0}},
      {"top-k", 1.0f, 3, 0.0f, {0, 1, 2}},
      {"min-p relative to the best", 1.0f, 0, 0.25f, {0, 1, 2}},
      {"every filter must pass", 0.95f, 0, 0.5f, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SamplingSettings settings;
    settings.temperature = 1.0f;
    settings.topP = c.topP;
    settings.topK = c.topK;
    settings.minP = c.minP;
    std::set<TokenId> seen;
    // Unfiltered, the rarest token is expected about 200 times in 4000 draws, so its absence
    // points to a filter and not to chance.
    for (const auto& [token, n] : draws(settings, logits, 4000)) seen.insert(token);
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(Sampler, TemperatureShapesTheDraw) {
  const auto logits = logitsOf({0.6, 0.4});
  SamplingSettings settings;
  settings.topP = 1.0f;
  settings.temperature = 1.0f;
  // The standard deviation of this share is about 0.0035, so a tolerance of 0.02 leaves more than
  // five of them.
  EXPECT_NEAR(draws(settings, logits, 20000)[0] / 20000.0, 0.6, 0.02);
  // At 0.5 the weights are squared: 0.36 / (0.36 + 0.16).
  settings.temperature = 0.5f;
  EXPECT_NEAR(draws(settings, logits, 20000)[0] / 20000.0, 0.36 / 0.52, 0.02);
  // The same seed draws the same tokens.
  EXPECT_EQ(draws(settings, logits, 500), draws(settings, logits, 500));
}

TEST(Sampler, RejectsSettingsOutOfRange) {
  // Each entry spoils one field. NAN needs its own case because comparisons such as t < 0 are
  // false for it. The bounds differ in kind: top-p excludes 0 but allows 1, min-p excludes 1, and
  // a top-k of 0 means no filter.
  const std::vector<void (*)(SamplingSettings&)> broken{
      [](SamplingSettings& s) { s.temperature = -0.1f; },
      [](SamplingSettings& s) { s.temperature = NAN; },
      [](SamplingSettings& s) { s.topP = 0.0f; },
      [](SamplingSettings& s) { s.topP = 1.5f; },
      [](SamplingSettings& s) { s.topK = -1; },
      [](SamplingSettings& s) { s.minP = 1.0f; },
      [](SamplingSettings& s) { s.repetitionPenalty = 0.0f; },
      [](SamplingSettings& s) { s.penaltyWindow = -1; },
  };
  for (const auto& breakIt : broken) {
    SamplingSettings settings;
    breakIt(settings);
    EXPECT_THROW(Sampler{settings}, std::invalid_argument);
  }
}

}  // namespace
}  // namespace tavimond::vlm
