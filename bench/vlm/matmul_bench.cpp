// Matrix kernels on the real shapes of the 4B model, with random weights (speed does not depend on the
// values). Decoding reports effective weight bandwidth beside the machine's streaming read bandwidth
// measured in the same run with the same number of threads; prefill reports GFLOP/s.
//
//   scripts/bench.sh matmul --benchmark_filter=Decode

#include "vlm/kernels/matmul.hpp"
#include "vlm/ops/activations.hpp"
#include "vlm/runtime/scratch_pool.hpp"
#include "vlm/runtime/thread_pool.hpp"
#include "vlm/weights/bf16.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace tavimond::vlm {
namespace {

constexpr std::size_t kStreamBytes = std::size_t{1} << 30;

ThreadPool& poolOf(int threads) {
  static std::map<int, std::unique_ptr<ThreadPool>> pools;
  auto& pool = pools[threads];
  if (!pool) pool = std::make_unique<ThreadPool>(threads);
  return *pool;
}

ScratchPool& scratch() {
  static ScratchPool pool;
  return pool;
}

// Best of a few passes of summing 1 GiB split over the pool's threads, in GB/s.
double streamingReadGBs(int threads) {
  static std::map<int, double> measured;
  if (auto it = measured.find(threads); it != measured.end()) return it->second;
  static std::vector<std::uint64_t> buffer(kStreamBytes / 8, 1);
  const auto words = static_cast<std::int64_t>(buffer.size());
  double best = 0.0;
  for (int pass = 0; pass < 5; ++pass) {
    std::vector<std::uint64_t> sums(64, 0);
    const auto start = std::chrono::steady_clock::now();
    constexpr std::int64_t kChunk = 1 << 16;
    poolOf(threads).parallelFor(words, kChunk, [&](std::int64_t begin, std::int64_t end) {
      std::uint64_t a = 0, b = 0, c = 0, d = 0;
      for (std::int64_t i = begin; i + 4 <= end; i += 4) {
        a += buffer[i];
        b += buffer[i + 1];
        c += buffer[i + 2];
        d += buffer[i + 3];
      }
      sums[static_cast<std::size_t>(begin / kChunk) % 64] += a + b + c + d;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(sums.data());
    best = std::max(best, static_cast<double>(kStreamBytes) / seconds / 1e9);
  }
  return measured[threads] = best;
}

struct QuantizedWeights {
  std::vector<std::uint32_t> packed;
  std::vector<std::uint16_t> scales, biases;
  QuantizedMatrix view;
  QuantizedWeights(std::int64_t rows, std::int64_t cols, unsigned seed) {
    std::mt19937 rng(seed);
    packed.resize(static_cast<std::size_t>(rows * cols / 8));
    for (auto& word : packed) word = static_cast<std::uint32_t>(rng());
    scales.assign(static_cast<std::size_t>(rows * cols / 64), floatToBf16(0.01f));
    biases.assign(scales.size(), floatToBf16(-0.08f));
    view = QuantizedMatrix{packed.data(), scales.data(), biases.data(), rows, cols};
  }
  std::size_t bytes() const { return packed.size() * 4 + scales.size() * 4; }
};

std::vector<float> randomActivations(std::int64_t count) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(static_cast<std::size_t>(count));
  for (auto& v : x) v = dist(rng);
  return x;
}

// Argument `index` picks the kernel level (0 portable, 1 avx2, ...); kBest, or anything past the last
// supported level, the best one.
constexpr std::int64_t kBest = 9;
KernelIsa isaArgument(const benchmark::State& state, int index) {
  const auto& levels = supportedKernelIsas();
  const auto last = static_cast<std::int64_t>(levels.size()) - 1;
  return levels[static_cast<std::size_t>(std::min(state.range(index), last))];
}

// Decoding one token through the gate/up projection, the down projection and the tied embedding as the
// output layer, with enough distinct copies of the matrix that the set exceeds every cache, as the
// model's layers do.
void Decode(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::int64_t rows = state.range(1), cols = state.range(2);
  const std::size_t oneBytes = static_cast<std::size_t>(rows * cols) * 9 / 16;
  const std::size_t copies = std::max<std::size_t>(1, (std::size_t{512} << 20) / oneBytes);
  std::vector<std::unique_ptr<QuantizedWeights>> weights;
  for (std::size_t c = 0; c < copies; ++c)
    weights.push_back(std::make_unique<QuantizedWeights>(rows, cols, 10 + c));
  const std::vector<float> x = randomActivations(cols);
  std::vector<float> y(static_cast<std::size_t>(rows));
  const KernelContext context{&poolOf(threads), &scratch(), isaArgument(state, 3)};
  std::size_t next = 0;
  for (auto _ : state) {
    matmulQuantized(context, weights[next]->view, x.data(), cols, 1, y.data(), rows);
    next = (next + 1) % copies;
    benchmark::DoNotOptimize(y.data());
  }
  const double stream = streamingReadGBs(threads);
  const double bytes = static_cast<double>(weights[0]->bytes());
  state.counters["GB/s"] =
      benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
  state.counters["stream_GB/s"] = stream;
  state.SetLabel(std::string(kernelIsaName(context.isa)));
  // The percentage is GB/s over stream_GB/s; Google Benchmark cannot divide two rates, so print it.
  state.counters["bytes"] = bytes;
}

void Prefill(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::int64_t rows = state.range(1), cols = state.range(2), m = state.range(3);
  const QuantizedWeights weights(rows, cols, 1);
  const std::vector<float> x = randomActivations(m * cols);
  std::vector<float> y(static_cast<std::size_t>(m * rows));
  const KernelContext context{&poolOf(threads), &scratch(), bestKernelIsa()};
  for (auto _ : state) {
    matmulQuantized(context, weights.view, x.data(), cols, m, y.data(), rows);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * static_cast<double>(rows * cols * m),
                         benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
  state.counters["scratch_peak_MiB"] = static_cast<double>(scratch().peakBytes()) / (1 << 20);
  state.SetLabel(std::string(kernelIsaName(context.isa)));
}

// The gate and up projections of a whole prompt in one combined product with the gated activation, as
// the prefill runs them: both products count.
void PrefillGated(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::int64_t rows = state.range(1), cols = state.range(2), m = state.range(3);
  const QuantizedWeights gate(rows, cols, 1), up(rows, cols, 2);
  const std::vector<float> x = randomActivations(m * cols);
  std::vector<float> y(static_cast<std::size_t>(m * rows));
  const KernelContext context{&poolOf(threads), &scratch(), bestKernelIsa()};
  for (auto _ : state) {
    matmulQuantizedCombined(context, gate.view, up.view, ops::siluGate, x.data(), cols, m, y.data(), rows);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(4.0 * static_cast<double>(rows * cols * m),
                         benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
  state.counters["scratch_peak_MiB"] = static_cast<double>(scratch().peakBytes()) / (1 << 20);
  state.SetLabel(std::string(kernelIsaName(context.isa)));
}

void VisionBf16(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const std::int64_t rows = state.range(1), cols = state.range(2), m = state.range(3);
  std::vector<std::uint16_t> w(static_cast<std::size_t>(rows * cols));
  std::mt19937 rng(5);
  for (auto& v : w) v = floatToBf16(std::uniform_real_distribution<float>(-0.05f, 0.05f)(rng));
  const std::vector<float> x = randomActivations(m * cols);
  std::vector<float> y(static_cast<std::size_t>(m * rows));
  const KernelContext context{&poolOf(threads), &scratch(), bestKernelIsa()};
  for (auto _ : state) {
    matmulBf16(context, Bf16Matrix{w.data(), rows, cols}, x.data(), cols, m, y.data(), rows);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * static_cast<double>(rows * cols * m),
                         benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
  state.SetLabel(std::string(kernelIsaName(context.isa)));
}

void StreamingRead(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) state.counters["GB/s"] = streamingReadGBs(threads);
}

BENCHMARK(StreamingRead)->Args({8})->Args({2})->Args({1})->Iterations(1)->Unit(benchmark::kMillisecond);
// {threads, rows, cols, kernel level}
BENCHMARK(Decode)
    ->ArgsProduct({{8, 2}, {9728}, {2560}, {kBest}})
    ->ArgsProduct({{8, 2}, {2560}, {9728}, {kBest}})
    ->ArgsProduct({{8, 2}, {151936}, {2560}, {kBest}})
    ->ArgsProduct({{1}, {9728}, {2560}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// {threads, rows, cols, tokens}: a 512-token prefill step through the gate/up projection.
BENCHMARK(Prefill)
    ->Args({8, 9728, 2560, 512})
    ->Args({2, 9728, 2560, 512})
    ->Args({1, 9728, 2560, 512})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// {threads, rows, cols, tokens}: a photo's whole prompt through the 4B model's gate/up projections.
BENCHMARK(PrefillGated)
    ->Args({8, 9728, 2560, 984})
    ->Args({2, 9728, 2560, 984})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The vision tower's fused qkv and second MLP layer for a 1024 x 768 photo (3072 patches).
BENCHMARK(VisionBf16)
    ->Args({8, 3072, 1024, 3072})
    ->Args({8, 1024, 4096, 3072})
    ->Args({2, 3072, 1024, 3072})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tavimond::vlm

BENCHMARK_MAIN();
