// Reading the model's answer once it is finished: a plain answer, and labelled lines with long runs of
// spaces or asterisks inside their values (a model that pads its answer), whose time must grow with the
// length of the run, not with its square.
#include "core/suggest/suggestion_polish.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_ParsePlainAnswer(benchmark::State& state) {
  const std::string answer =
      "**Title:** Fishing boats moored in a small harbour at dawn\n"
      "**Description:** Colourful wooden fishing boats moored along the stone quay of a quiet harbour town.\n"
      "**Keywords:** harbour, boat, fishing boat, quay, dawn, sea, town, travel, coast, mooring\n";
  for (auto _ : state) benchmark::DoNotOptimize(tavimond::SuggestionPolish::parse(answer));
}
BENCHMARK(BM_ParsePlainAnswer)->Unit(benchmark::kMicrosecond);

// A run of the given length inside the description, and one of asterisks inside the title.
void BM_ParseLongRuns(benchmark::State& state) {
  const auto run = static_cast<std::size_t>(state.range(0));
  const std::string answer = "Title: Harbour" + std::string(run, '*') + "at dawn\nDescription: Boats" +
                             std::string(run, ' ') + "in a harbour\nKeywords: harbour, boat, sea\n";
  for (auto _ : state) benchmark::DoNotOptimize(tavimond::SuggestionPolish::parse(answer));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseLongRuns)
    ->RangeMultiplier(2)
    ->Range(2500, 20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The labelled-line pattern itself on one such line, for comparison: it backtracks over the run at
// every step of its lazy value.
void BM_LinePatternOnALongRun(benchmark::State& state) {
  const auto run = static_cast<std::size_t>(state.range(0));
  const std::string line = "Description: Boats" + std::string(run, ' ') + "in a harbour";
  for (auto _ : state) benchmark::DoNotOptimize(tavimond::SuggestionPolish::linePattern().firstMatch(line));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LinePatternOnALongRun)
    ->RangeMultiplier(2)
    ->Range(1250, 5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
