// AVX2 kernels. Decoding splits each 4-bit row into float codes and applies the group's scale once per
// 64 values (y = Σ_g scale_g · Σ q·x + bias_g · Σ x); larger products pack 16 activation rows into vector
// lanes and multiply them with float32 weight rows broadcast one value at a time.

#include "vlm/kernels/backends.hpp"
#include "vlm/weights/bf16.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace tavimond::vlm::kernels {
namespace {

#define ALWAYS_INLINE [[gnu::always_inline]] inline

// The panel width and tile height are tied to the 16 vector registers of AVX2: a full tile holds 6
// × 2 sums, two panel vectors and one broadcast weight, 15 in all. A wider or taller tile would
// spill.
constexpr std::int64_t kPanelWidth = 16;  // activation rows per packed panel (two vectors)
constexpr int kTileRows = 6;              // weight rows per micro-kernel call
// A multiple of kTileRows, so that only the last block of a matrix can end in a shorter tile.
constexpr std::int64_t kWeightBlock = 24;
constexpr std::int64_t kDecodeRowsPerChunk = 16;
constexpr std::int64_t kDecodeMaxActivations = kBf16ActivationMinRows - 1;

// 8 packed bytes as one code byte per 32-bit lane; the low nibble is the even element of the pair.
ALWAYS_INLINE __m256i loadCodes(const std::uint8_t* bytes) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
}

// Rows are addressed in 32-bit words but read as bytes, two codes to a byte, so the codes from
// column k (even) on start at byte k / 2.
ALWAYS_INLINE const std::uint8_t* rowBytes(const QuantizedMatrix& w, std::int64_t row) {
  return reinterpret_cast<const std::uint8_t*>(w.packed + row * w.wordsPerRow());
}

// ---------------------------------------------------------------------------------------------------
// Decoding

// x reordered per 16 values to 8 even-indexed then 8 odd ones, plus the sum of every group.
void prepareDecode(const float* x, std::int64_t cols, float* split, float* groupSums) {
  // loadCodes yields the even and the odd codes as separate vectors. Putting x into that order
  // once saves a shuffle for every weight row: x0 .. x15 becomes x0 x2 .. x14, then x1 x3 .. x15.
  for (std::int64_t b = 0; b < cols; b += 16)
    for (int j = 0; j < 8; ++j) {
      split[b + j] = x[b + 2 * j];
      split[b + 8 + j] = x[b + 2 * j + 1];
    }
  // A group's bias adds bias · Σ x to a row's result, and Σ x is the same for all weight rows, so
  // it is computed here once per activation row.
  for (std::int64_t g = 0; g < cols / kQuantGroupSize; ++g) {
    __m256 sum = _mm256_setzero_ps();
    for (int v = 0; v < 8; ++v) sum = _mm256_add_ps(sum, _mm256_loadu_ps(x + g * kQuantGroupSize + 8 * v));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, sum);
    groupSums[g] =
        ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  }
}

// Folds 8 lanes to 4, then 2, then 1, by adding the upper half to the lower each time.
ALWAYS_INLINE float horizontalSum(__m256 v) {
  const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 quarter = _mm_add_ps(half, _mm_movehl_ps(half, half));
  return _mm_cvtss_f32(_mm_add_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1)));
}

// Uses Σ (scale · q + bias) · x = scale · Σ q · x + bias · Σ x within a group. With scale 0.5,
// bias -4, codes 10 and 2 and x of 1 and 3 (the rest zero): 0.5 · 16 - 4 · 4 = -8, the same as 1 ·
// 1 + (-3) · 3. The split and groupSums arguments must come from prepareDecode for the same x.
float decodeRow(const QuantizedMatrix& w, std::int64_t row, const float* split, const float* groupSums) {
  const std::uint8_t* bytes = rowBytes(w, row);
  const std::uint16_t* scales = w.scales + row * w.groupsPerRow();
  const std::uint16_t* biases = w.biases + row * w.groupsPerRow();
  const __m256i nibble = _mm256_set1_epi32(0xf);
  __m256 acc = _mm256_setzero_ps();
  float biasSum = 0.0f;
  for (std::int64_t g = 0; g < w.groupsPerRow(); ++g) {
    // The sums restart with each group because the next one has its own scale.
    __m256 even = _mm256_setzero_ps(), odd = _mm256_setzero_ps();
    const std::int64_t k0 = g * kQuantGroupSize;
#pragma GCC unroll 4
    for (std::int64_t k = k0; k < k0 + kQuantGroupSize; k += 16) {
      const __m256i codes = loadCodes(bytes + k / 2);
      even = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(codes, nibble)), _mm256_loadu_ps(split + k),
                             even);
      // The bytes were zero-extended to 32 bits, so the shift alone isolates the high nibble and
      // needs no mask.
      odd = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(codes, 4)), _mm256_loadu_ps(split + k + 8),
                            odd);
    }
    // The scale multiplies all eight partial sums at once, which leaves a single horizontal sum
    // per row, after the last group.
    acc = _mm256_fmadd_ps(_mm256_add_ps(even, odd), _mm256_set1_ps(bf16ToFloat(scales[g])), acc);
    biasSum += bf16ToFloat(biases[g]) * groupSums[g];
  }
  return horizontalSum(acc) + biasSum;
}

void decodeQuantized(const KernelContext& context, const QuantizedMatrix& w, const float* x, std::int64_t ldx,
                     std::int64_t m, float* y, std::int64_t ldy) {
  // Each activation row takes its reordered values followed by its group sums: 128 columns need
  // 128 + 2 floats.
  const std::int64_t perRow = w.cols + w.groupsPerRow();
  TempBuffer prepared(context, static_cast<std::size_t>(m * perRow) * sizeof(float));
  float* data = prepared.as<float>();
  for (std::int64_t i = 0; i < m; ++i)
    prepareDecode(x + i * ldx, w.cols, data + i * perRow, data + i * perRow + w.cols);
  // The prepared rows are complete before this loop and only read in it. A chunk writes columns
  // [begin, end) of y, so no two chunks touch the same element.
  parallelChunks(context, w.rows, kDecodeRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = 0; i < m; ++i)
      for (std::int64_t n = begin; n < end; ++n)
        y[i * ldy + n] = decodeRow(w, n, data + i * perRow, data + i * perRow + w.cols);
  });
}

// ---------------------------------------------------------------------------------------------------
// Packed products

// panel[k][lane] = x[lane][k] for `rows` activation rows, zero beyond.
void packActivations(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t depth, float* panel) {
  // Values of one column k from all 16 rows end up side by side, which lets tile load them as two
  // vectors. Lanes past the last row are filled with zeros instead of reading beyond x; tile
  // computes them too but does not store them.
  for (std::int64_t k = 0; k < depth; ++k)
    for (std::int64_t lane = 0; lane < kPanelWidth; ++lane)
      panel[k * kPanelWidth + lane] = lane < rows ? x[lane * ldx + k] : 0.0f;
}

// Multiplies one panel with NR weight rows: acc[j] gathers, for weight row j, the sums of all 16
// activation rows at the same time. NR is a template parameter so that the loops over j have a
// fixed count and can be unrolled.
template <int NR>
void tile(const float* panel, const float* w, std::int64_t ldw, std::int64_t depth, float* y,
          std::int64_t ldy, std::int64_t lanes) {
  __m256 acc[NR][2];
#pragma GCC unroll 6
  for (int j = 0; j < NR; ++j) acc[j][0] = acc[j][1] = _mm256_setzero_ps();
  for (std::int64_t k = 0; k < depth; ++k) {
    const __m256 a0 = _mm256_loadu_ps(panel + k * kPanelWidth);
    const __m256 a1 = _mm256_loadu_ps(panel + k * kPanelWidth + 8);
#pragma GCC unroll 6
    for (int j = 0; j < NR; ++j) {
      const __m256 b = _mm256_broadcast_ss(w + j * ldw + k);
      acc[j][0] = _mm256_fmadd_ps(a0, b, acc[j][0]);
      acc[j][1] = _mm256_fmadd_ps(a1, b, acc[j][1]);
    }
  }
  // The 16 sums of a weight row belong to 16 different rows of y, ldy floats apart, so they go
  // through a small array. Existing values of y are overwritten, and just the first `lanes` rows
  // are written.
  alignas(32) float column[kPanelWidth];
  for (int j = 0; j < NR; ++j) {
    _mm256_store_ps(column, acc[j][0]);
    _mm256_store_ps(column + 8, acc[j][1]);
    for (std::int64_t lane = 0; lane < lanes; ++lane) y[lane * ldy + j] = column[lane];
  }
}

using TileFunction = void (*)(const float*, const float*, std::int64_t, std::int64_t, float*, std::int64_t,
                              std::int64_t);

template <std::size_t... N>
constexpr std::array<TileFunction, kTileRows + 1> tileTable(std::index_sequence<N...>) {
  // The index is the number of weight rows. Entry 0 is never called, since the tile loop runs only
  // while rows are left.
  return {nullptr, &tile<static_cast<int>(N + 1)>...};
}

// Provides float32 weight rows [first, first + count): points into the weights or converts them into
// `buffer` (count × depth floats), and sets their stride.
using WeightRows =
    std::function<const float*(std::int64_t first, std::int64_t count, float* buffer, std::int64_t& stride)>;

void packedProduct(const KernelContext& context, std::int64_t n, std::int64_t depth, const float* x,
                   std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy,
                   const WeightRows& weightRows) {
  static constexpr auto tiles = tileTable(std::make_index_sequence<kTileRows>());
  // The last panel may be partly filled: m = 40 gives three panels with 16, 16 and 8 rows in use.
  const std::int64_t panels = (m + kPanelWidth - 1) / kPanelWidth;
  const std::int64_t panelFloats = depth * kPanelWidth;
  TempBuffer packed(context, static_cast<std::size_t>(panels * panelFloats) * sizeof(float));
  float* panelData = packed.as<float>();
  parallelChunks(context, panels, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t p = begin; p < end; ++p)
      packActivations(x + p * kPanelWidth * ldx, ldx, std::min(kPanelWidth, m - p * kPanelWidth), depth,
                      panelData + p * panelFloats);
  });
  const std::int64_t blocks = (n + kWeightBlock - 1) / kWeightBlock;
  // Work is divided by weight rows: n = 50 gives blocks of 24, 24 and 2, and a block writes only
  // its own columns of y. Its rows are fetched once and then meet every panel, so the cost of
  // converting them is shared by all activation rows. All panels must be packed before this loop.
  parallelChunks(context, blocks, 1, [&](std::int64_t begin, std::int64_t end) {
    // Kept by each thread between calls to avoid repeated allocation. It may hold weights of an
    // earlier block, so a provider that uses it has to fill all `count` rows.
    thread_local std::vector<float> buffer;
    buffer.resize(static_cast<std::size_t>(kWeightBlock * depth));
    for (std::int64_t block = begin; block < end; ++block) {
      const std::int64_t first = block * kWeightBlock;
      const std::int64_t count = std::min(kWeightBlock, n - first);
      std::int64_t stride = 0;
      const float* rows = weightRows(first, count, buffer.data(), stride);
      for (std::int64_t p = 0; p < panels; ++p) {
        const std::int64_t lanes = std::min(kPanelWidth, m - p * kPanelWidth);
        for (std::int64_t j = 0; j < count; j += kTileRows) {
          const auto nr = static_cast<std::size_t>(std::min<std::int64_t>(kTileRows, count - j));
          tiles[nr](panelData + p * panelFloats, rows + j * stride, stride, depth,
                    y + p * kPanelWidth * ldy + first + j, ldy, lanes);
        }
      }
    }
  });
}

// Applies scale and bias to each code, unlike decodeRow, because tile needs finished weights: code
// 10 with scale 0.5 and bias -4 becomes 1.
void dequantizeRowF32(const QuantizedMatrix& w, std::int64_t row, float* out) {
  const std::uint8_t* bytes = rowBytes(w, row);
  const __m256i nibble = _mm256_set1_epi32(0xf);
  for (std::int64_t g = 0; g < w.groupsPerRow(); ++g) {
    const __m256 scale = _mm256_set1_ps(bf16ToFloat(w.scales[row * w.groupsPerRow() + g]));
    const __m256 bias = _mm256_set1_ps(bf16ToFloat(w.biases[row * w.groupsPerRow() + g]));
    for (std::int64_t k = g * kQuantGroupSize; k < (g + 1) * kQuantGroupSize; k += 16) {
      const __m256i codes = loadCodes(bytes + k / 2);
      const __m256 even = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(codes, nibble)), scale, bias);
      const __m256 odd = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(codes, 4)), scale, bias);
      const __m256 low = _mm256_unpacklo_ps(even, odd);   // e0 o0 e1 o1 | e4 o4 e5 o5
      const __m256 high = _mm256_unpackhi_ps(even, odd);  // e2 o2 e3 o3 | e6 o6 e7 o7
      // The unpacks work within 128-bit halves, so the halves must be regrouped: 0x20 joins the
      // two lower ones into elements 0 to 7, 0x31 the two upper ones into 8 to 15.
      _mm256_storeu_ps(out + k, _mm256_permute2f128_ps(low, high, 0x20));
      _mm256_storeu_ps(out + k + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
  }
}

// A bf16 value is the upper half of a float32, so widening and shifting by 16 bits converts it
// exactly: 0x3f80 becomes 0x3f800000, which is 1.0. Any depth is allowed; for 20 columns, two
// vectors are followed by four single values.
void bf16RowToFloat(const std::uint16_t* row, std::int64_t depth, float* out) {
  std::int64_t k = 0;
  for (; k + 8 <= depth; k += 8) {
    const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k)));
    _mm256_storeu_ps(out + k, _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16)));
  }
  for (; k < depth; ++k) out[k] = bf16ToFloat(row[k]);
}

void quantized(const KernelContext& context, const QuantizedMatrix& w, const float* x, std::int64_t ldx,
               std::int64_t m, float* y, std::int64_t ldy) {
  // Up to 3 activation rows would leave most lanes of a panel empty, so they take the row-by-row
  // path.
  if (m <= kDecodeMaxActivations) return decodeQuantized(context, w, x, ldx, m, y, ldy);
  packedProduct(context, w.rows, w.cols, x, ldx, m, y, ldy,
                [&](std::int64_t first, std::int64_t count, float* buffer, std::int64_t& stride) {
                  stride = w.cols;
                  for (std::int64_t r = 0; r < count; ++r)
                    dequantizeRowF32(w, first + r, buffer + r * stride);
                  return static_cast<const float*>(buffer);
                });
}

// There is no separate decoding path here: a single activation row also goes through a panel, with
// 15 of its 16 lanes zero.
void bf16(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx, std::int64_t m,
          float* y, std::int64_t ldy) {
  packedProduct(context, w.rows, w.cols, x, ldx, m, y, ldy,
                [&](std::int64_t first, std::int64_t count, float* buffer, std::int64_t& stride) {
                  stride = w.cols;
                  for (std::int64_t r = 0; r < count; ++r)
                    bf16RowToFloat(w.data + (first + r) * w.cols, w.cols, buffer + r * stride);
                  return static_cast<const float*>(buffer);
                });
}

// The weights are already float32, so the provider returns a pointer into w with the caller's
// stride and leaves the buffer unused.
void f32(const KernelContext& context, const float* w, std::int64_t ldw, std::int64_t n, std::int64_t depth,
         const float* x, std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy) {
  packedProduct(context, n, depth, x, ldx, m, y, ldy,
                [&](std::int64_t first, std::int64_t, float*, std::int64_t& stride) {
                  stride = ldw;
                  return w + first * ldw;
                });
}

#undef ALWAYS_INLINE

}  // namespace

const Backend& avx2Backend() {
  // The initializer is positional, so its order has to follow the members of Backend.
  static const Backend backend{quantized, bf16, f32};
  return backend;
}

}  // namespace tavimond::vlm::kernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
