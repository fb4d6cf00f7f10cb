// Cost of choosing one token from a full vocabulary of logits, per sampling mode. It is paid once per
// generated token, beside a decoder step of 10-40 ms.

#include "vlm/generate/sampler.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace tavimond::vlm {
namespace {

// Logits spread as a trained model's (sd 3), or as widely as the random-weight models of the caption
// benchmark give them (sd 7: the best lies about 30 above the mean, a third of the tokens more than 32
// below it).
std::vector<float> vocabularyLogits(float spread) {
  std::vector<float> logits(151936);
  std::mt19937 random(3);
  std::normal_distribution<float> normal(0.0f, spread);
  for (auto& x : logits) x = normal(random);
  return logits;
}

void sampleBench(benchmark::State& state, SamplingSettings settings, float spread = 3.0f) {
  const auto logits = vocabularyLogits(spread);
  settings.seed = 1;
  Sampler sampler(settings);
  std::vector<float> work;
  for (auto _ : state) {
    work = logits;
    benchmark::DoNotOptimize(sampler.sample(work));
  }
}

SamplingSettings greedy() {
  SamplingSettings s;
  s.temperature = 0;
  return s;
}

SamplingSettings noFilter() {
  SamplingSettings s;
  s.topP = 1.0f;
  return s;
}

BENCHMARK_CAPTURE(sampleBench, defaults_temperature_top_p, SamplingSettings{})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sampleBench, defaults_wide_spread, SamplingSettings{}, 7.0f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sampleBench, greedy, greedy())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sampleBench, temperature_only, noFilter())->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavimond::vlm

BENCHMARK_MAIN();
