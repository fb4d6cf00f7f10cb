// `tavimond --check` over 50 photos of 24 megapixels, one process, as a user runs it: photos per second.
#include "../core/bench_photos.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kPhotos = 50;

void BM_CheckCommand50Photos(benchmark::State& state) {
  const auto photos = tavimond::bench::noisePhotos(kPhotos);
  std::string command = "'" TAVIMOND_PROGRAM "' --check";
  for (const auto& p : photos) command += " '" + p.string() + "'";
  command += " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("tavimond --check failed");
  }
  state.counters["photos_per_s"] = benchmark::Counter(
      static_cast<double>(kPhotos) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CheckCommand50Photos)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
