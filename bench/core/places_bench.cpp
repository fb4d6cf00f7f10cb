// The place index over the generated resource: first load, a position lookup and a name search as the
// user types. The baseline is a plain byte-prefix scan over the same names, without case or diacritic
// folding: search's cost over it is the folding.
#include "core/places/place_finder.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using tavimond::PlaceFinder;

const std::filesystem::path& resource() {
  static const std::filesystem::path path = PlaceFinder::resourcePath().value();
  return path;
}

void BM_Load(benchmark::State& state) {
  for (auto _ : state) {
    PlaceFinder finder(resource());
    benchmark::DoNotOptimize(finder.nearest(48.8584, 2.2945, 50));
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Nearest(benchmark::State& state) {
  PlaceFinder finder(resource());
  for (auto _ : state) benchmark::DoNotOptimize(finder.nearest(48.8584, 2.2945, 50));
}
BENCHMARK(BM_Nearest)->Unit(benchmark::kMicrosecond);

void BM_NearestArctic(benchmark::State& state) {
  PlaceFinder finder(resource());
  for (auto _ : state) benchmark::DoNotOptimize(finder.nearest(69.70, 20.05, 50));
}
BENCHMARK(BM_NearestArctic)->Unit(benchmark::kMicrosecond);

void BM_Search(benchmark::State& state) {
  PlaceFinder finder(resource());
  for (auto _ : state) benchmark::DoNotOptimize(finder.search("par", 8));
}
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond);

void BM_SearchBaselineBytePrefix(benchmark::State& state) {
  std::vector<std::string> names;
  const std::string text = PlaceFinder::readText(resource()).value();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (auto row = PlaceFinder::parseRow(std::string_view(text).substr(start, end - start)))
      names.push_back(row->name);
    start = end + 1;
  }
  for (auto _ : state) {
    std::size_t found = 0;
    for (const std::string& name : names) found += name.starts_with("Par") ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SearchBaselineBytePrefix)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
