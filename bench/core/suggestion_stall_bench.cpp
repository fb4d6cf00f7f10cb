// The stall test runs on every comma while the model streams its answer; it must stay cheap even on a
// long answer. An answer of about 700 tokens (a few kilobytes of keywords) is checked at each comma.
#include "core/suggest/suggestion_polish.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::string longAnswer() {
  std::string answer =
      "Title: Fishing boats moored in a small harbour at dawn\n"
      "Description: Colourful wooden fishing boats moored along the stone quay of a quiet harbour town.\n"
      "Keywords: ";
  // ~350 keyword pieces of two tokens each: distinct words first, then the model repeating itself.
  for (int i = 0; i < 40; ++i) answer += "harbour keyword" + std::to_string(i) + ", ";
  for (int i = 0; i < 310; ++i) answer += "boat " + std::to_string(i % 11) + ", ";
  return answer;
}

// Every prefix that ends just after a comma: what the engine sees while streaming.
std::vector<std::size_t> commaPrefixes(const std::string& answer) {
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < answer.size(); ++i) {
    if (answer[i] == ',') ends.push_back(i + 1);
  }
  return ends;
}

void BM_StallTestWholeAnswer(benchmark::State& state) {
  const std::string answer = longAnswer();
  for (auto _ : state) benchmark::DoNotOptimize(tavimond::SuggestionPolish::keywordsStalled(answer));
  state.counters["bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_StallTestWholeAnswer)->Unit(benchmark::kMicrosecond);

void BM_StallTestEveryCommaOfStream(benchmark::State& state) {
  const std::string answer = longAnswer();
  const auto ends = commaPrefixes(answer);
  for (auto _ : state) {
    for (std::size_t end : ends) {
      benchmark::DoNotOptimize(
          tavimond::SuggestionPolish::keywordsStalled(std::string_view(answer).substr(0, end)));
    }
  }
  state.counters["calls"] = static_cast<double>(ends.size());
}
BENCHMARK(BM_StallTestEveryCommaOfStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
