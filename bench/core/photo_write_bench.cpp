// Photos written per second on 24-megapixel JPEGs, on one thread and on eight, beside the exiv2
// command-line tool setting the same values on the same files in one process (the baseline).
#include "bench_photos.hpp"
#include "core/photo/photo_file.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

constexpr std::size_t kPhotos = 16;

const std::vector<std::filesystem::path>& photos() {
  static const std::vector<std::filesystem::path> list = tavimond::bench::noisePhotos(kPhotos);
  return list;
}

const std::vector<std::string> kKeywords{"harbour", "boats",  "dawn",       "fishing",
                                         "village", "sea",    "reflection", "calm",
                                         "morning", "travel", "coast",      "mediterranean"};

void BM_PhotoFileWrite(benchmark::State& state) {
  const auto& files = photos();
  std::size_t next = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    const std::filesystem::path& photo = files[next % files.size()];
    next += static_cast<std::size_t>(state.threads());
    tavimond::PhotoFile::write("Fishing boats in a calm harbour at dawn",
                               "Fishing boats moored in a quiet Mediterranean harbour at sunrise.", kKeywords,
                               photo, photo);
  }
  state.SetItemsProcessed(state.iterations());
}
// Long enough that the first writes, which fault in fresh memory, do not decide the figure.
BENCHMARK(BM_PhotoFileWrite)
    ->Setup([](const benchmark::State&) { photos(); })
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// The exiv2 tool given every file at once, so that its start-up is shared as in one process.
void BM_Exiv2ToolBaseline(benchmark::State& state) {
  std::string command =
      "exiv2 -q -M'set Xmp.dc.title lang=x-default Fishing boats in a calm harbour at dawn'"
      " -M'set Xmp.dc.description lang=x-default Fishing boats moored in a quiet Mediterranean"
      " harbour at sunrise.' -M'set Xmp.photoshop.Headline Fishing boats in a calm harbour at dawn'";
  for (const std::string& keyword : kKeywords) command += " -M'set Xmp.dc.subject " + keyword + "'";
  for (const auto& photo : photos()) command += " '" + photo.string() + "'";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("exiv2 failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPhotos));
}
BENCHMARK(BM_Exiv2ToolBaseline)
    ->Setup([](const benchmark::State&) { photos(); })
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
