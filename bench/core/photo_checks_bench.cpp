// The photo checks on a 24-megapixel JPEG and on a 6000 x 2000 panorama, against decoding it alone (the floor
// no check can go under), each analyser on the check thumbnail, and the near-duplicate grouping of a large
// batch. The whole check reports wall time and the process's CPU time (all threads); run on one core (taskset
// -c N) to compare with the one-core targets.
#include "bench_photos.hpp"
#include "core/checks/analysers.hpp"
#include "core/checks/bitmap_mat.hpp"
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

// A 6000 x 2000 panorama: its check thumbnail is 1024 x 341, whose smallest faces are scanned in the
// larger picture.
const std::filesystem::path& panorama() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = bench::benchFolder() / "panorama.jpg";
    bench::makeNoisePhoto(file, 6000, 2000);
    return file;
  }();
  return path;
}

// The one decode of a check: at the sharpness size, half the photo's long side.
void BM_Decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(image::measuringThumbnail(photo(), 3000));
}
BENCHMARK(BM_Decode)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Setup([](const benchmark::State&) { photo(); });

void BM_AllChecks(benchmark::State& state) {
  PhotoChecks::run(photo());  // loads the text and face models once per thread
  for (auto _ : state) benchmark::DoNotOptimize(PhotoChecks::run(photo()));
}
BENCHMARK(BM_AllChecks)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Setup([](const benchmark::State&) { photo(); });

void BM_AllChecksPanorama(benchmark::State& state) {
  PhotoChecks::run(panorama());
  for (auto _ : state) benchmark::DoNotOptimize(PhotoChecks::run(panorama()));
}
BENCHMARK(BM_AllChecksPanorama)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Setup([](const benchmark::State&) { panorama(); });

// The grey copy and its measurements on the 3000-pixel sharpness thumbnail of the same photo.
void BM_SharpnessAndClipping(benchmark::State& state) {
  const auto larger = image::measuringThumbnail(photo(), 3000);
  for (auto _ : state) {
    const PhotoChecks::Gray8 gray = PhotoChecks::grayscale8(*larger);
    benchmark::DoNotOptimize(PhotoChecks::sharpness(gray));
    benchmark::DoNotOptimize(PhotoChecks::clipping(gray));
  }
}

// The check thumbnail shrunk from the sharpness thumbnail.
void BM_ShrinkToCheckSize(benchmark::State& state) {
  const auto larger = image::measuringThumbnail(photo(), 3000);
  for (auto _ : state) benchmark::DoNotOptimize(PhotoChecks::detail::shrunk(*larger, 1024));
}
BENCHMARK(BM_ShrinkToCheckSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharpnessAndClipping)->Unit(benchmark::kMillisecond);

// Each analyser alone on the check thumbnail's grey copy, to see where a check's time goes.
template <typename Analyse>
void analyserBench(benchmark::State& state, Analyse analyse) {
  const PhotoChecks::Bitmap check =
      PhotoChecks::detail::shrunk(*image::measuringThumbnail(photo(), 3000), 1024);
  const PhotoChecks::Gray8 luma = PhotoChecks::grayscale8(check);
  const cv::Mat grey = PhotoChecks::detail::greyMat(luma);
  analyse(check, grey);  // model loading
  for (auto _ : state) analyse(check, grey);
}
void BM_Horizon(benchmark::State& state) {
  analyserBench(state, [](const auto&, const cv::Mat& grey) {
    benchmark::DoNotOptimize(PhotoChecks::detail::detectHorizon(grey));
  });
}
void BM_Text(benchmark::State& state) {
  analyserBench(state, [](const auto&, const cv::Mat& grey) {
    benchmark::DoNotOptimize(PhotoChecks::detail::readText(grey, 0.03f));
  });
}
void BM_Faces(benchmark::State& state) {
  analyserBench(state, [](const auto&, const cv::Mat& grey) {
    benchmark::DoNotOptimize(PhotoChecks::detail::detectFaces(grey));
  });
}
void BM_Saliency(benchmark::State& state) {
  analyserBench(state, [](const auto&, const cv::Mat& grey) {
    benchmark::DoNotOptimize(PhotoChecks::detail::salientObjects(grey));
  });
}
void BM_FeaturePrint(benchmark::State& state) {
  analyserBench(state, [](const PhotoChecks::Bitmap& image, const cv::Mat&) {
    benchmark::DoNotOptimize(PhotoChecks::detail::featurePrint(image));
  });
}
BENCHMARK(BM_Horizon)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Text)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Faces)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Saliency)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FeaturePrint)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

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
