// Reading a photo's metadata against decoding its picture, on a 24-megapixel JPEG. Reading must cost
// a small fraction of decoding: it never touches the pixels.
#include "bench_photos.hpp"
#include "core/image/thumbnail.hpp"
#include "core/photo/photo_file.hpp"

#include <benchmark/benchmark.h>

namespace {

const std::filesystem::path& photo() {
  static const std::filesystem::path path = tavimond::bench::noisePhotos(1).front();
  return path;
}

void BM_ReadMetadata(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavimond::PhotoFile::read(photo()));
}
BENCHMARK(BM_ReadMetadata)->Unit(benchmark::kMillisecond)->Setup([](const benchmark::State&) { photo(); });

// The baseline: the whole picture decoded at full size.
void BM_DecodePicture(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavimond::image::thumbnail(photo(), 6000));
}
BENCHMARK(BM_DecodePicture)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
