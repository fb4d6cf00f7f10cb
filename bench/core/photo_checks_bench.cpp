// The photo checks on a 24-megapixel JPEG, against decoding its check thumbnail alone (the floor no
// check can go under), and the near-duplicate grouping of a large batch. Run on one core
// (taskset -c N) to compare with the one-core targets.
#include "bench_photos.hpp"
#include "core/checks/feature_print.hpp"
#include "core/checks/photo_checks.hpp"
#include "core/image/thumbnail.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace tavimond;

const std::filesystem::path& photo() {
  static const std::filesystem::path path = bench::noisePhotos(1).front();
  return path;
}

void BM_DecodeCheckThumbnail(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(image::thumbnail(photo(), 1024));
}
BENCHMARK(BM_DecodeCheckThumbnail)->Unit(benchmark::kMillisecond)->Setup([](const benchmark::State&) { photo(); });

void BM_AllChecks(benchmark::State& state) {
  PhotoChecks::run(photo());  // loads the text and face models once per thread
  for (auto _ : state) benchmark::DoNotOptimize(PhotoChecks::run(photo()));
}
BENCHMARK(BM_AllChecks)->Unit(benchmark::kMillisecond)->Setup([](const benchmark::State&) { photo(); });

// The grey measurements alone, on the 3000-pixel sharpness thumbnail of the same photo.
void BM_SharpnessAndClipping(benchmark::State& state) {
  const auto larger = image::thumbnail(photo(), 3000);
  const PhotoChecks::Gray gray = PhotoChecks::grayscale(*larger);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PhotoChecks::sharpness(gray));
    benchmark::DoNotOptimize(PhotoChecks::clipping(gray));
  }
}
BENCHMARK(BM_SharpnessAndClipping)->Unit(benchmark::kMillisecond);

// Every pair of 2,000 prints is compared; the prints lie far apart, as different photos do.
void BM_SimilarGroups2000(benchmark::State& state) {
  std::mt19937 random(1);
  std::normal_distribution<float> value(0, 1);
  std::vector<std::pair<int, std::vector<std::uint8_t>>> items;
  for (int i = 0; i < 2000; ++i) {
    PhotoChecks::detail::FeaturePrint print;
    for (float& v : print.values) v = value(random) * 0.1f;
    items.emplace_back(i, PhotoChecks::detail::archive(print));
  }
  for (auto _ : state) benchmark::DoNotOptimize(PhotoChecks::similarGroups(items, PhotoChecks::similarBelow));
}
BENCHMARK(BM_SimilarGroups2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
