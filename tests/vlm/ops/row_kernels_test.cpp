/*
 * Holds the AVX-512 dot-product kernels to the exact bits of a plain reference loop, for float and
 * half-float rows. Random queries and rows go through the kernel in one call, then each score is
 * recomputed from its own pair and compared. Float addition is not associative, so a kernel that
 * regroups its sums can fail here even when its scores are just as accurate.
 */
#include "vlm/ops/row_kernels.hpp"

#include "vlm/ops/half_float.hpp"

#include <gtest/gtest.h>

// GCC 12 reports the deliberately undefined lanes inside its own AVX-512 helpers as uninitialised.
#if !defined(__clang__)  // a warning of GCC only
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstring>
#include <random>
#include <vector>

namespace tavimond::vlm::ops::detail {
namespace {

inline float value(float x) { return x; }
inline float value(std::uint16_t x) { return halfToFloat(x); }

// One row at a time, each sum reduced on its own: the order of additions the vector kernels keep.
template <typename Row>
__attribute__((target("avx512f"))) float rowByRow(const float* q, const Row* row, std::int64_t dim,
                                                  float scale) {
  __m512 acc = _mm512_setzero_ps();
  // Element k + i is added into lane i, so with dim 128 each lane sums 8 products. Whole blocks of
  // 16 are read, so dim must be a multiple of 16.
  for (std::int64_t k = 0; k < dim; k += 16) {
    alignas(64) float key[16];
    for (int i = 0; i < 16; ++i) key[i] = value(row[k + i]);
    acc = _mm512_fmadd_ps(_mm512_loadu_ps(q + k), _mm512_load_ps(key), acc);
  }
  return _mm512_reduce_add_ps(acc) * scale;
}

// Comparing bits tells 0.0 from -0.0, which == on floats does not.
std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

template <typename Row>
void expectScoresAsRowByRow() {
  constexpr std::int64_t dim = 128, ld = dim + 16, heads = 7;  // 7 heads: groups of 4, 2 and 1
  constexpr float scale = 0.088388f;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
  for (const std::int64_t count : {1, 15, 16, 17, 1000}) {
    std::vector<float> q(heads * dim);
    for (float& x : q) x = uniform(random);
    std::vector<Row> rows(static_cast<std::size_t>(count * ld));
    // The 16 values between rows are random too, so a kernel stepping by dim instead of ld would
    // produce different scores.
    for (Row& x : rows) {
      if constexpr (sizeof(Row) == 2) {
        x = floatToHalf(uniform(random));
      } else {
        x = uniform(random);
      }
    }
    // Each head's scores are followed by three slots that start at -1; the first of them is
    // checked below.
    const std::int64_t ldo = count + 3;
    std::vector<float> out(static_cast<std::size_t>(heads * ldo), -1.0f);
    rowKernels<Row>(KernelIsa::avx512, dim)
        .dots(q.data(), heads, rows.data(), ld, count, dim, scale, out.data(), ldo);
    for (std::int64_t h = 0; h < heads; ++h) {
      for (std::int64_t t = 0; t < count; ++t) {
        const float expected = rowByRow(q.data() + h * dim, rows.data() + t * ld, dim, scale);
        ASSERT_EQ(bits(out[h * ldo + t]), bits(expected))
            << "count " << count << " head " << h << " row " << t;
      }
      EXPECT_EQ(out[h * ldo + count], -1.0f) << "written past the row of scores";
    }
  }
}

TEST(RowKernels, ScoresAreBitForBitThoseOfOneRowAtATime) {
  // This has to come first, because the reference loop itself executes AVX-512 instructions.
  if (!isSupported(KernelIsa::avx512)) GTEST_SKIP() << "no AVX-512 on this CPU";
  expectScoresAsRowByRow<float>();
  expectScoresAsRowByRow<std::uint16_t>();
}

}  // namespace
}  // namespace tavimond::vlm::ops::detail
