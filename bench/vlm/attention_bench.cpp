// Attention on the model's shapes with random inputs, in both forms: one query row at a time (the form
// decoding uses, and the only one before the tiles) and the key/query tiles. Reports GFLOP/s, counting
// 4 · dim floating-point operations per visible (query head, key) pair.
//
//   scripts/bench.sh attention --benchmark_filter=Vision

#include "vlm/ops/attention.hpp"
#include "vlm/ops/attention_tiles.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace tavimond::vlm::ops {
namespace {

ThreadPool& poolOf(int threads) {
  static std::map<int, std::unique_ptr<ThreadPool>> pools;
  auto& pool = pools[threads];
  if (!pool) pool = std::make_unique<ThreadPool>(threads);
  return *pool;
}

std::vector<float> randomValues(std::int64_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> x(static_cast<std::size_t>(count));
  for (auto& v : x) v = normal(rng);
  return x;
}

struct Workload {
  AttentionShape shape;
  AttentionMask mask;
  std::int64_t rows, keys;
  bool fused;  // queries, keys and values in one row per token (the vision tower), else a per-head cache
};

// Arguments: threads, and 1 for the tiles, 2 for the bf16 tiles where the CPU has them (0 for one row at a
// time).
void run(benchmark::State& state, const Workload& w) {
  const int threads = static_cast<int>(state.range(0));
  const auto form = state.range(1) == 2   ? detail::AttentionForm::bf16Tiles
                    : state.range(1) == 1 ? detail::AttentionForm::tiles
                                          : detail::AttentionForm::rows;
  const std::int64_t dim = w.shape.headDim;
  const std::int64_t qw = w.shape.queryHeads * dim, kw = w.shape.kvHeads * dim;
  std::vector<float> q, keys, values;
  KeyValueView kv;
  std::int64_t ldq = qw;
  if (w.fused) {
    q = randomValues(w.rows * (qw + 2 * kw), 1);
    ldq = qw + 2 * kw;
    kv = {q.data() + qw, q.data() + qw + kw, ldq, dim};
  } else {
    q = randomValues(w.rows * qw, 1);
    keys = randomValues(w.keys * kw, 2);
    values = randomValues(w.keys * kw, 3);
    kv = {keys.data(), values.data(), dim, w.keys * dim};
  }
  std::vector<float> out(static_cast<std::size_t>(w.rows * qw));
  const KernelContext context{&poolOf(threads), nullptr, bestKernelIsa()};
  const detail::AttentionProblem problem{w.shape, w.mask, 0.125f, q.data(),   ldq,
                                         w.rows,  kv,     w.keys, out.data(), qw};
  for (auto _ : state) {
    detail::attention(context, problem, form);
    benchmark::DoNotOptimize(out.data());
  }
  double pairs = 0;
  for (std::int64_t i = 0; i < w.rows; ++i)
    pairs += static_cast<double>(w.mask == AttentionMask::causal ? w.keys - w.rows + i + 1 : w.keys);
  const double flops = pairs * static_cast<double>(w.shape.queryHeads) * 4.0 * static_cast<double>(dim);
  state.counters["GFLOP/s"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

// A prefill chunk of 512 tokens after 388 cached ones, the 2B model's heads.
void Prefill(benchmark::State& state) { run(state, {{16, 8, 128}, AttentionMask::causal, 512, 900, false}); }
// A 4:3 photo: 3,072 patches, every one seeing every other.
void Vision(benchmark::State& state) { run(state, {{16, 16, 64}, AttentionMask::none, 3072, 3072, true}); }
// A short chunk, where the tiles' lanes are half empty: where the choice between the forms changes.
void ShortChunk(benchmark::State& state) { run(state, {{16, 8, 128}, AttentionMask::causal, 8, 900, false}); }
// One token against a cache of 900.
void Decode(benchmark::State& state) { run(state, {{16, 8, 128}, AttentionMask::causal, 1, 900, false}); }

// One token of the 4B model against the caches of its 36 layers in turn, 900 keys each: 280 MB, far past
// the last-level cache, as in decoding. Reports the rate at which the keys and values are read.
void DecodeFromMemory(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const AttentionShape shape{32, 8, 128};
  constexpr std::int64_t kLayers = 36, kKeys = 900;
  const std::int64_t dim = shape.headDim, qw = shape.queryHeads * dim, kw = shape.kvHeads * dim;
  const std::vector<float> q = randomValues(qw, 1);
  std::vector<std::vector<float>> keys, values;
  for (std::int64_t layer = 0; layer < kLayers; ++layer) {
    keys.push_back(randomValues(kKeys * kw, static_cast<unsigned>(2 + 2 * layer)));
    values.push_back(randomValues(kKeys * kw, static_cast<unsigned>(3 + 2 * layer)));
  }
  std::vector<float> out(static_cast<std::size_t>(qw));
  const KernelContext context{&poolOf(threads), nullptr, bestKernelIsa()};
  std::size_t layer = 0;
  for (auto _ : state) {
    const KeyValueView kv{keys[layer].data(), values[layer].data(), dim, kKeys * dim};
    attention(context, shape, AttentionMask::causal, 0.125f, q.data(), qw, 1, kv, kKeys, out.data(), qw);
    benchmark::DoNotOptimize(out.data());
    layer = (layer + 1) % kLayers;
  }
  const double bytes = 2.0 * static_cast<double>(kKeys * kw) * sizeof(float);
  state.counters["GB/s"] =
      benchmark::Counter(bytes, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

void arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "tiles"});
  for (const int threads : {8, 2})
    for (const int form : {0, 1}) b->Args({threads, form});
  b->UseRealTime()->MinTime(0.5);
}

BENCHMARK(Prefill)->Apply(arguments)->Unit(benchmark::kMillisecond);
BENCHMARK(Vision)->Apply(arguments)->Args({8, 2})->Args({2, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(ShortChunk)->Apply(arguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(Decode)->Apply(arguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeFromMemory)->ArgName("threads")->Arg(8)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavimond::vlm::ops

BENCHMARK_MAIN();
