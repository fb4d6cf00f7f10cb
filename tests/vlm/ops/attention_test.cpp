#include "vlm/ops/attention.hpp"

#include "vlm/ops/attention_tiles.hpp"

#include "vlm/runtime/thread_pool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tavimond::vlm::ops {
namespace {

// Straight from the definition, in double.
std::vector<float> reference(const AttentionShape& s, AttentionMask mask, float scale,
                             const std::vector<float>& q, std::int64_t rows, const std::vector<float>& k,
                             const std::vector<float>& v, std::int64_t keys) {
  const std::int64_t qw = s.queryHeads * s.headDim, kw = s.kvHeads * s.headDim;
  std::vector<float> out(static_cast<std::size_t>(rows * qw));
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::int64_t visible = mask == AttentionMask::causal ? keys - rows + i + 1 : keys;
    for (std::int64_t h = 0; h < s.queryHeads; ++h) {
      const std::int64_t g = h / (s.queryHeads / s.kvHeads);
      std::vector<double> p(static_cast<std::size_t>(visible));
      double max = -1e300, sum = 0;
      for (std::int64_t t = 0; t < visible; ++t) {
        double dot = 0;
        for (std::int64_t d = 0; d < s.headDim; ++d)
          dot += double(q[i * qw + h * s.headDim + d]) * k[t * kw + g * s.headDim + d];
        p[t] = dot * scale;
        max = std::max(max, p[t]);
      }
      for (auto& x : p) sum += (x = std::exp(x - max));
      for (std::int64_t d = 0; d < s.headDim; ++d) {
        double acc = 0;
        for (std::int64_t t = 0; t < visible; ++t) acc += p[t] / sum * v[t * kw + g * s.headDim + d];
        out[i * qw + h * s.headDim + d] = static_cast<float>(acc);
      }
    }
  }
  return out;
}

struct Case {
  AttentionShape shape;
  AttentionMask mask;
  std::int64_t rows, keys;
  bool cacheLayout = false;  // keys and values per head, as the cache keeps them (else rows of all heads)
  float scale = 0;           // 0: 1/√headDim
  bool growingKeys = false;  // later keys larger, so the running maximum grows tile after tile
  bool halfCache = false;    // the cache layout in half precision (the definition gets the rounded values)
};

struct Inputs {
  std::vector<float> q, k, v;
};

// Queries, keys and values of the case drawn from a normal distribution; with growingKeys, key t is
// scaled by 1 + t / growth.
Inputs randomInputs(const Case& c, unsigned seed, float growth) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const std::int64_t dim = c.shape.headDim;
  const std::int64_t qw = c.shape.queryHeads * dim, kw = c.shape.kvHeads * dim;
  Inputs in{std::vector<float>(static_cast<std::size_t>(c.rows * qw)),
            std::vector<float>(static_cast<std::size_t>(c.keys * kw)),
            std::vector<float>(static_cast<std::size_t>(c.keys * kw))};
  for (auto* values : {&in.q, &in.k, &in.v})
    for (auto& x : *values) x = normal(random);
  if (c.growingKeys)
    for (std::int64_t t = 0; t < c.keys; ++t)
      for (std::int64_t j = 0; j < kw; ++j)
        in.k[static_cast<std::size_t>(t * kw + j)] *= 1.0f + float(t) / growth;
  return in;
}

// Runs the case in both forms on every level this CPU has and compares with the definition.
void expectMatchesDefinition(const Case& c, float tolerance) {
  ThreadPool threads(3);
  const std::int64_t dim = c.shape.headDim;
  const std::int64_t qw = c.shape.queryHeads * dim, kw = c.shape.kvHeads * dim;
  auto [q, k, v] = randomInputs(c, 7, 16);
  if (c.halfCache)
    for (auto* values : {&k, &v})
      for (auto& x : *values) x = halfToFloat(floatToHalf(x));
  const float scale = c.scale != 0 ? c.scale : 1.0f / std::sqrt(float(dim));
  const auto expected = reference(c.shape, c.mask, scale, q, c.rows, k, v, c.keys);

  // The cache layout leaves room for more keys than there are, as a cache does.
  const std::int64_t capacity = c.keys + 5;
  std::vector<float> cachedKeys(static_cast<std::size_t>(c.shape.kvHeads * capacity * dim));
  std::vector<float> cachedValues(cachedKeys.size());
  for (std::int64_t g = 0; g < c.shape.kvHeads; ++g)
    for (std::int64_t t = 0; t < c.keys; ++t)
      for (std::int64_t d = 0; d < dim; ++d) {
        const auto from = static_cast<std::size_t>(t * kw + g * dim + d);
        const auto to = static_cast<std::size_t>((g * capacity + t) * dim + d);
        cachedKeys[to] = k[from];
        cachedValues[to] = v[from];
      }
  std::vector<std::uint16_t> halfKeys(cachedKeys.size()), halfValues(cachedValues.size());
  floatToHalf(cachedKeys.data(), halfKeys.data(), static_cast<std::int64_t>(halfKeys.size()));
  floatToHalf(cachedValues.data(), halfValues.data(), static_cast<std::int64_t>(halfValues.size()));
  KeyValueView kv = c.cacheLayout ? KeyValueView{cachedKeys.data(), cachedValues.data(), dim, capacity * dim}
                                  : KeyValueView{k.data(), v.data(), kw, dim};
  if (c.halfCache) kv = {nullptr, nullptr, dim, capacity * dim, halfKeys.data(), halfValues.data()};
  const std::string sizes = " heads " + std::to_string(c.shape.queryHeads) + "/" +
                            std::to_string(c.shape.kvHeads) + " dim " + std::to_string(dim) + ", " +
                            std::to_string(c.rows) + " rows, " + std::to_string(c.keys) + " keys";
  for (const KernelIsa isa : supportedKernelIsas()) {
    for (const auto form : {detail::AttentionForm::rows, detail::AttentionForm::tiles}) {
      const bool byRows = form == detail::AttentionForm::rows;
      SCOPED_TRACE(std::string(kernelIsaName(isa)) + (byRows ? " by rows," : " by tiles,") + sizes);
      KernelContext context;
      context.isa = isa;
      context.threads = &threads;
      std::vector<float> out(q.size());
      detail::attention(context, {c.shape, c.mask, scale, q.data(), qw, c.rows, kv, c.keys, out.data(), qw},
                        form);
      for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], tolerance) << i;
    }
  }
}

TEST(Attention, MatchesTheDefinitionForEveryMaskAndKernel) {
  const std::vector<Case> cases{
      {{4, 2, 32}, AttentionMask::causal, 11, 11},  // prefill
      {{8, 2, 128}, AttentionMask::causal, 3, 40},  // a chunk after cached tokens, four query heads per group
      {{4, 4, 16}, AttentionMask::none, 20, 20},    // bidirectional, as in the vision tower
      {{2, 1, 12}, AttentionMask::causal, 5, 9},    // a head size the vector kernels do not take
      {{16, 8, 128}, AttentionMask::causal, 1, 300, true},  // decoding one token from the cache
      {{6, 2, 80}, AttentionMask::causal, 1, 90, true},     // groups of three; a head size past 64 values
      {{32, 8, 128}, AttentionMask::causal, 1, 130, true, 0, false, true},  // decoding from a half cache
      {{8, 2, 64}, AttentionMask::causal, 40, 100, true, 0, false, true},   // a prefill chunk after it
  };
  for (const auto& c : cases) expectMatchesDefinition(c, 1e-5f);
}

// The tiles are 64 keys by up to 32 query vectors (row, head), a few such blocks to a task; the cases
// put the edges of all three in awkward places.
TEST(Attention, TileEdgesMatchTheDefinition) {
  const std::vector<Case> cases{
      {{16, 8, 128}, AttentionMask::causal, 70, 70},       // rows and keys past a whole tile, diagonal tiles
      {{4, 2, 64}, AttentionMask::causal, 37, 200, true},  // the cache already holds 163 keys
      {{2, 2, 64}, AttentionMask::none, 33, 129},          // a last key tile of one key
      {{6, 2, 20}, AttentionMask::causal, 40, 40},         // groups of three; a head size with odd tails
      {{4, 4, 64}, AttentionMask::none, 40, 1},            // one key
      {{3, 1, 16}, AttentionMask::causal, 1, 1},           // one row, one key
  };
  for (const auto& c : cases) expectMatchesDefinition(c, 1e-5f);
}

// Keys that grow along the sequence raise each row's maximum in every tile, so the accumulator is
// rescaled many times; large scores make an error there show.
TEST(Attention, RescalesWhenTheMaximumGrows) {
  expectMatchesDefinition({{4, 2, 32}, AttentionMask::causal, 48, 300, true, 0.5f, true}, 2e-5f);
  expectMatchesDefinition({{2, 2, 32}, AttentionMask::none, 64, 200, false, 0.5f, true}, 2e-5f);
}

// The documented bound of the bf16 tiles for query row i, head h: with E = 2^-8 · scale · max_t Σ_d
// |q_d·k_td| the probabilities move by a factor within e^(±2E), and rounding them and the values adds 2^-8
// more: |error| <= (e^(2E) − 1 + 2^-8) · Σ_t p_t · max_d |v_td|.
double bf16Bound(const AttentionShape& s, AttentionMask mask, float scale, const std::vector<float>& q,
                 std::int64_t rows, const std::vector<float>& k, const std::vector<float>& v,
                 std::int64_t keys, std::int64_t i, std::int64_t h) {
  const std::int64_t qw = s.queryHeads * s.headDim, kw = s.kvHeads * s.headDim;
  const std::int64_t g = h / (s.queryHeads / s.kvHeads);
  const std::int64_t visible = mask == AttentionMask::causal ? keys - rows + i + 1 : keys;
  std::vector<double> scores(static_cast<std::size_t>(visible));
  double largest = 0, max = -1e300;
  for (std::int64_t t = 0; t < visible; ++t) {
    double dot = 0, magnitude = 0;
    for (std::int64_t d = 0; d < s.headDim; ++d) {
      const double term = double(q[i * qw + h * s.headDim + d]) * k[t * kw + g * s.headDim + d];
      dot += term;
      magnitude += std::abs(term);
    }
    scores[t] = dot * scale;
    max = std::max(max, scores[t]);
    largest = std::max(largest, magnitude * scale);
  }
  double sum = 0, weighted = 0;
  for (std::int64_t t = 0; t < visible; ++t) {
    const double p = std::exp(scores[t] - max);
    double value = 0;
    for (std::int64_t d = 0; d < s.headDim; ++d)
      value = std::max(value, double(std::abs(v[t * kw + g * s.headDim + d])));
    sum += p;
    weighted += p * value;
  }
  return (std::expm1(2 * std::ldexp(largest, -8)) + std::ldexp(1.0, -8)) * weighted / sum + 1e-6;
}

// The bf16 tiles that the vision tower takes on the reduced-precision level, held to their documented
// bound; a wrong pairing of keys, values or head dimensions moves outputs far past it. Odd key counts pair
// their last key with a zero.
TEST(Attention, Bf16TilesStayWithinTheBf16Tier) {
  if (!isSupported(KernelIsa::avx512Bf16)) GTEST_SKIP() << "no AVX-512 BF16 on this CPU";
  ThreadPool threads(3);
  const std::vector<Case> cases{
      {{4, 4, 64}, AttentionMask::none, 70, 70},      // the vision tower's form, a partial tile
      {{2, 2, 64}, AttentionMask::none, 33, 129},     // a last key tile of one key
      {{8, 2, 128}, AttentionMask::causal, 40, 101},  // groups, the causal mask, odd diagonals
      {{6, 2, 48}, AttentionMask::causal, 45, 77},    // a head size that is no multiple of 32
      {{2, 2, 32}, AttentionMask::none, 64, 200, false, 0.5f, true},  // a maximum that grows
  };
  for (const auto& c : cases) {
    const std::int64_t dim = c.shape.headDim;
    const std::int64_t qw = c.shape.queryHeads * dim, kw = c.shape.kvHeads * dim;
    const auto [q, k, v] = randomInputs(c, 11, 64);
    const float scale = c.scale != 0 ? c.scale : 1.0f / std::sqrt(float(dim));
    const auto expected = reference(c.shape, c.mask, scale, q, c.rows, k, v, c.keys);
    KernelContext context;
    context.isa = KernelIsa::avx512Bf16;
    context.threads = &threads;
    std::vector<float> out(q.size());
    attentionBf16(context, c.shape, c.mask, scale, q.data(), qw, c.rows, {k.data(), v.data(), kw, dim},
                  c.keys, out.data(), qw);
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.keys) + " keys, dim " +
                 std::to_string(dim));
    for (std::int64_t i = 0; i < c.rows; ++i)
      for (std::int64_t h = 0; h < c.shape.queryHeads; ++h) {
        const double bound = bf16Bound(c.shape, c.mask, scale, q, c.rows, k, v, c.keys, i, h);
        for (std::int64_t d = 0; d < dim; ++d) {
          const auto at = static_cast<std::size_t>(i * qw + h * dim + d);
          ASSERT_NEAR(out[at], expected[at], bound) << "row " << i << " head " << h << " value " << d;
        }
      }
  }
}

}  // namespace
}  // namespace tavimond::vlm::ops
