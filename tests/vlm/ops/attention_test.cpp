#include "vlm/ops/attention.hpp"

#include "vlm/runtime/thread_pool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tavimond::vlm::ops {
namespace {

// Straight from the definition, in double.
std::vector<float> reference(const AttentionShape& s, AttentionMask mask, float scale, const std::vector<float>& q,
                             std::int64_t rows, const std::vector<float>& k, const std::vector<float>& v,
                             std::int64_t keys) {
  const std::int64_t qw = s.queryHeads * s.headDim, kw = s.kvHeads * s.headDim;
  std::vector<float> out(static_cast<std::size_t>(rows * qw));
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::int64_t visible = mask == AttentionMask::Causal ? keys - rows + i + 1 : keys;
    for (std::int64_t h = 0; h < s.queryHeads; ++h) {
      const std::int64_t g = h / (s.queryHeads / s.kvHeads);
      std::vector<double> p(static_cast<std::size_t>(visible));
      double max = -1e300, sum = 0;
      for (std::int64_t t = 0; t < visible; ++t) {
        double dot = 0;
        for (std::int64_t d = 0; d < s.headDim; ++d) dot += double(q[i * qw + h * s.headDim + d]) * k[t * kw + g * s.headDim + d];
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

TEST(Attention, MatchesTheDefinitionForEveryMaskAndKernel) {
  struct Case {
    AttentionShape shape;
    AttentionMask mask;
    std::int64_t rows, keys;
  };
  const std::vector<Case> cases{
      {{4, 2, 32}, AttentionMask::Causal, 11, 11},  // prefill
      {{8, 2, 128}, AttentionMask::Causal, 3, 40},  // a chunk after cached tokens, four query heads per group
      {{4, 4, 16}, AttentionMask::None, 20, 20},    // bidirectional, as in the vision tower
      {{2, 1, 12}, AttentionMask::Causal, 5, 9},    // a head size the vector kernels do not take
  };
  ThreadPool threads(3);
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (const auto& c : cases) {
    const std::int64_t qw = c.shape.queryHeads * c.shape.headDim, kw = c.shape.kvHeads * c.shape.headDim;
    std::vector<float> q(static_cast<std::size_t>(c.rows * qw)), k(static_cast<std::size_t>(c.keys * kw)), v(k.size());
    for (auto* values : {&q, &k, &v})
      for (auto& x : *values) x = normal(random);
    const float scale = 1.0f / std::sqrt(float(c.shape.headDim));
    const auto expected = reference(c.shape, c.mask, scale, q, c.rows, k, v, c.keys);
    for (const KernelIsa isa : supportedKernelIsas()) {
      SCOPED_TRACE(std::string(kernelIsaName(isa)) + " head " + std::to_string(c.shape.headDim));
      KernelContext context;
      context.isa = isa;
      context.threads = &threads;
      std::vector<float> out(q.size());
      const KeyValueView kv{k.data(), v.data(), kw, c.shape.headDim};
      attention(context, c.shape, c.mask, scale, q.data(), qw, c.rows, kv, c.keys, out.data(), qw);
      for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1e-5) << i;
    }
  }
}

}  // namespace
}  // namespace tavimond::vlm::ops
