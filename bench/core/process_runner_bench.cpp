// Starting one child program (/bin/true) and collecting its end, as the upload starts curl and sftp,
// from a process that holds `heap_mb` megabytes of written memory: the desktop program holds the
// vision model's weights. Target: the start costs the same whatever the process holds (within 1 ms
// between the rows).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/upload/process_runner.hpp"

namespace {

void BM_ChildStart(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const auto heap = std::make_unique<char[]>(bytes);
  std::memset(heap.get(), 1, bytes);
  benchmark::DoNotOptimize(heap.get());
  for (auto _ : state) {
    const auto output = tavimond::ProcessRunner::run("/bin/true", {}, "", {}, {});
    if (output.status != 0) throw std::runtime_error("/bin/true failed");
  }
}
BENCHMARK(BM_ChildStart)->Arg(0)->Arg(1024)->ArgName("heap_mb")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
