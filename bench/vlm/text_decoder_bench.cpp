// Decoder speed on random weights of the real 2B and 4B shapes: prefill of a ~900-token prompt and
// decoding after it, on 8 and 2 threads, with the runtime the captioner builds (its thread pool and its
// scratch pool). Decoding reports the bytes one token reads (every text weight once, the lm head being
// the embedding, plus the key/value cache at the precision the decoder keeps it), the rate it reads them
// at, and that rate as a share of two streaming reads measured in the same run on the same pool: of a
// buffer of its own (of_bandwidth) and of the mapped weights themselves in the products' stripes
// (of_weights_read).
//
// The model folders are written once below $TAVIMOND_BENCH_MODELS (default: the system's temporary
// folder) and reused.

#include "random_model_folder.hpp"
#include "vlm/model/text_decoder.hpp"
#include "vlm/runtime/scratch_pool.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace tavimond::vlm::bench {
namespace {

constexpr std::int64_t kPromptTokens = 900;
constexpr int kDecodeSteps = 48;

std::filesystem::path modelsRoot() {
  if (const char* env = std::getenv("TAVIMOND_BENCH_MODELS")) return env;
  return std::filesystem::temp_directory_path() / "tavimond-bench-models";
}

const TextModel& model(const TextShape& shape) {
  static std::map<std::string, std::unique_ptr<TextModel>> loaded;
  auto& slot = loaded[shape.name];
  if (!slot) slot = std::make_unique<TextModel>(TextModel::load(randomModelFolder(modelsRoot(), shape)));
  return *slot;
}

// The runtime of one thread count, as the captioner builds it: its thread pool and its pool of scratch
// buffers, which keeps the work buffers of one step for the next.
struct Runtime {
  explicit Runtime(int threads) : pool(threads) {}
  ThreadPool pool;
  ScratchPool scratch;
};

Runtime& runtime(int threads) {
  static std::map<int, std::unique_ptr<Runtime>> runtimes;
  auto& slot = runtimes[threads];
  if (!slot) slot = std::make_unique<Runtime>(threads);
  return *slot;
}

ThreadPool& pool(int threads) { return runtime(threads).pool; }

std::vector<TokenId> prompt() {
  std::vector<TokenId> tokens(kPromptTokens);
  std::uint32_t state = 12345;
  for (auto& token : tokens) token = static_cast<TokenId>((state = state * 1664525u + 1013904223u) % 151643u);
  return tokens;
}

std::vector<Position3> textPositions(std::int64_t count) {
  std::vector<Position3> positions;
  for (std::int64_t i = 0; i < count; ++i) positions.push_back(Position3::text(i));
  return positions;
}

// Bytes of every text weight: what one decoded token reads of them.
double weightBytes(const TextModel& m) {
  const auto bytes = [](const QuantizedMatrix& w) {
    return double(w.rows) * double(w.cols) * 0.5 + 2.0 * 2.0 * w.rows * w.groupsPerRow();
  };
  double total = bytes(m.weights().embedding);
  for (const auto& l : m.weights().layers)
    for (const auto* w : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down}) total += bytes(*w);
  return total;
}

// Streaming read of a buffer much larger than the caches, best of a few passes, in bytes per second.
double measuredBandwidth(int threads) {
  static std::map<int, double> measured;
  if (measured.count(threads)) return measured[threads];
  constexpr std::size_t kBytes = std::size_t{256} << 20;  // far beyond the last-level cache
  constexpr std::int64_t kChunk = 1 << 17;                // 64-bit words per task: 1 MiB
  const std::vector<std::uint64_t> buffer(kBytes / 8, 1);
  ThreadPool& threadsPool = pool(threads);
  double best = 0;
  for (int pass = 0; pass < 4; ++pass) {
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(threads * 64), 0);
    const auto start = std::chrono::steady_clock::now();
    threadsPool.parallelFor(static_cast<std::int64_t>(buffer.size()) / kChunk, 1,
                            [&](std::int64_t begin, std::int64_t end) {
                              std::uint64_t a = 0, b = 0, c = 0, d = 0;
                              for (std::int64_t i = begin * kChunk; i < end * kChunk; i += 4) {
                                a += buffer[i];
                                b += buffer[i + 1];
                                c += buffer[i + 2];
                                d += buffer[i + 3];
                              }
                              benchmark::DoNotOptimize(a + b + c + d);
                            });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, double(kBytes) / seconds);
  }
  return measured[threads] = best;
}

// A run of bytes of the weights, read as the products stream them.
struct Stripe {
  const unsigned char* data;
  std::size_t bytes;
};

void readStripe(const Stripe& stripe) {
  std::uint64_t a = 0, b = 0, c = 0, d = 0;
  std::size_t at = 0;
  for (; at + 32 <= stripe.bytes; at += 32) {
    std::uint64_t words[4];
    std::memcpy(words, stripe.data + at, sizeof(words));
    a += words[0];
    b += words[1];
    c += words[2];
    d += words[3];
  }
  for (; at < stripe.bytes; ++at) a += stripe.data[at];
  benchmark::DoNotOptimize(a + b + c + d);
}

// A streaming read of the text weights themselves, the mapped memory a decoded token reads, cut into
// the decoding products' 64 KiB pieces and read by the same pool in shares per thread as the products
// read them, best of a few passes, in bytes per second: what these threads can read of that memory when
// nothing else (no products, no attention, no waits between parallel loops) takes time.
// measuredBandwidth() reads a buffer of the process's own.
double weightReadBandwidth(const TextShape& shape, int threads) {
  static std::map<std::pair<std::string, int>, double> measured;
  const auto key = std::make_pair(shape.name, threads);
  if (measured.count(key)) return measured[key];
  constexpr std::size_t kStripe = std::size_t{64} << 10;
  std::vector<Stripe> stripes;
  std::size_t total = 0;
  const auto add = [&](const void* data, std::size_t bytes) {
    for (std::size_t at = 0; at < bytes; at += kStripe)
      stripes.push_back({static_cast<const unsigned char*>(data) + at, std::min(kStripe, bytes - at)});
    total += bytes;
  };
  const auto addMatrix = [&](const QuantizedMatrix& w) {
    const auto parameters = static_cast<std::size_t>(w.rows * w.groupsPerRow()) * 2;
    add(w.packed, static_cast<std::size_t>(w.rows * w.cols) / 2);
    add(w.scales, parameters);
    add(w.biases, parameters);
  };
  const TextModel& m = model(shape);
  for (const auto& l : m.weights().layers)
    for (const auto* w : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down}) addMatrix(*w);
  addMatrix(m.weights().embedding);
  double best = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    pool(threads).parallelForShares(static_cast<std::int64_t>(stripes.size()), 1,
                                    [&](std::int64_t begin, std::int64_t end) {
                                      for (std::int64_t i = begin; i < end; ++i)
                                        readStripe(stripes[static_cast<std::size_t>(i)]);
                                    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, double(total) / seconds);
  }
  return measured[key] = best;
}

KernelContext contextFor(int threads) {
  return KernelContext{&runtime(threads).pool, &runtime(threads).scratch};
}

void prefillBench(benchmark::State& state, const TextShape* shape, int threads) {
  const TextModel& m = model(*shape);
  const auto tokens = prompt();
  const auto positions = textPositions(kPromptTokens);
  TextDecoder decoder(m, contextFor(threads));
  std::vector<float> logits(static_cast<std::size_t>(decoder.vocab()));
  for (auto _ : state) {
    decoder.reset();
    prefill(decoder, {tokens, positions, nullptr}, kDefaultPrefillStep, logits.data());
    benchmark::DoNotOptimize(logits.data());
  }
  state.counters["tokens/s"] =
      benchmark::Counter(double(kPromptTokens), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threads;
}

void decodeBench(benchmark::State& state, const TextShape* shape, int threads) {
  const TextModel& m = model(*shape);
  const auto tokens = prompt();
  const auto positions = textPositions(kPromptTokens);
  TextDecoder decoder(m, contextFor(threads));
  decoder.reserve(kPromptTokens + kDecodeSteps + 8);
  std::vector<float> logits(static_cast<std::size_t>(decoder.vocab()));
  prefill(decoder, {tokens, positions, nullptr}, kDefaultPrefillStep, logits.data());
  TokenId token = 13;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    decoder.step(token, Position3::text(decoder.length()), logits.data());
    benchmark::DoNotOptimize(logits.data());
    token = (token * 7919 + 13) %
            151643;  // the step costs the same whatever the token; choosing is the sampler's
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const TextConfig& c = m.text();
  const double kvElementBytes = decoder.kvPrecision() == KvPrecision::half ? 2.0 : 4.0;
  const double kvBytes = 2.0 * kvElementBytes * double(c.kvWidth()) * double(c.layers) *
                         double(kPromptTokens + kDecodeSteps / 2);
  const double bytesPerToken = weightBytes(m) + kvBytes;
  const double bandwidth = measuredBandwidth(threads);
  const double weightBandwidth = weightReadBandwidth(*shape, threads);
  const double seconds = state.iterations() > 0 ? elapsed / double(state.iterations()) : 0.0;
  state.counters["tokens/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB/token"] = bytesPerToken / 1e6;
  state.counters["read_GB/s"] = seconds > 0 ? bytesPerToken / seconds / 1e9 : 0.0;
  state.counters["bandwidth_GB/s"] = bandwidth / 1e9;
  state.counters["of_bandwidth"] = seconds > 0 ? bytesPerToken / seconds / bandwidth : 0.0;
  state.counters["ceiling_tok/s"] = bandwidth / bytesPerToken;
  state.counters["weights_read_GB/s"] = weightBandwidth / 1e9;
  state.counters["of_weights_read"] = seconds > 0 ? bytesPerToken / seconds / weightBandwidth : 0.0;
  state.counters["threads"] = threads;
}

void registerAll() {
  for (const TextShape* shape : {&kShape2B, &kShape4B}) {
    for (const int threads : {8, 2}) {
      const std::string suffix = shape->name + "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(("prefill900/" + suffix).c_str(), prefillBench, shape, threads)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(threads >= 8 ? 2 : 1)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("decode_after900/" + suffix).c_str(), decodeBench, shape, threads)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(kDecodeSteps)
          ->UseRealTime();
    }
  }
}

}  // namespace
}  // namespace tavimond::vlm::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavimond::vlm::bench::registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
