// AVX-512 kernels. Decoding (few activation rows) streams each 4-bit row once and expands it through a
// 16-entry table of dequantized values; larger products pack 32 activation rows into vector lanes and
// multiply them with weight rows broadcast one value (float32) or one pair (bf16) at a time.

#include "vlm/kernels/backends.hpp"
#include "vlm/weights/bf16.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

// One file serves both AVX-512 levels. Only the bf16 products and the VNNI decoding use BF16 and VNNI
// instructions, and only the Avx512Bf16 backend reaches them; the rest does plain integer and float work
// that the compiler has no BF16 or VNNI form for.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,avx512vnni,fma")
// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace tavimond::vlm::kernels {
namespace {

#define ALWAYS_INLINE [[gnu::always_inline]] inline

constexpr std::int64_t kLanes = 16;
constexpr std::int64_t kPanelWidth = 32;    // activation rows per packed panel (two vectors)
constexpr int kTileRows = 12;               // weight rows per micro-kernel call
constexpr std::int64_t kMaxWeightBlock = 48;      // weight rows converted at a time by one thread...
constexpr std::int64_t kWeightBlockBytes = 384 << 10;  // ...as long as they fit in this share of L2
constexpr std::int64_t kMinPanelsPerTask = 4;     // activation panels a task covers at least
constexpr std::int64_t kDecodeRowsPerChunk = 16;
constexpr std::int64_t kDecodeMaxActivations = kBf16ActivationMinRows - 1;

// ---------------------------------------------------------------------------------------------------
// Shared helpers

ALWAYS_INLINE __m512 bf16x16ToFloat(__m256i bits) { return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(bits), 16)); }

ALWAYS_INLINE __m512 iota16() { return _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// Scales and biases of up to 16 groups starting at `group`, as floats.
ALWAYS_INLINE void loadGroupParameters(const QuantizedMatrix& w, std::int64_t row, std::int64_t group, __m512& scales, __m512& biases) {
  const std::int64_t count = std::min<std::int64_t>(kLanes, w.groupsPerRow() - group);
  const __mmask16 mask = static_cast<__mmask16>((1u << count) - 1);
  const std::int64_t offset = row * w.groupsPerRow() + group;
  scales = bf16x16ToFloat(_mm256_maskz_loadu_epi16(mask, w.scales + offset));
  biases = bf16x16ToFloat(_mm256_maskz_loadu_epi16(mask, w.biases + offset));
}

// The 16 values a code can stand for in group g (lane g of the parameters): scale · q + bias.
ALWAYS_INLINE __m512 groupTable(__m512 scales, __m512 biases, std::int64_t g) {
  const __m512i lane = _mm512_set1_epi32(static_cast<int>(g));
  return _mm512_fmadd_ps(iota16(), _mm512_permutexvar_ps(lane, scales), _mm512_permutexvar_ps(lane, biases));
}

ALWAYS_INLINE const std::uint8_t* rowBytes(const QuantizedMatrix& w, std::int64_t row) {
  return reinterpret_cast<const std::uint8_t*>(w.packed + row * w.wordsPerRow());
}

// 16 packed bytes as one code byte per 32-bit lane; the low nibble is the even element of the pair.
ALWAYS_INLINE __m512i loadCodes(const std::uint8_t* bytes) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// ---------------------------------------------------------------------------------------------------
// Decoding: 4-bit weights times up to three float32 activation rows.

// Each 32-value block of x reordered to its 16 even-indexed values, then its 16 odd ones: the order in
// which a byte's low and high nibbles deliver them.
void splitEvenOdd(const float* x, std::int64_t count, float* out) {
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
  for (std::int64_t b = 0; b < count; b += 32) {
    const __m512 lo = _mm512_loadu_ps(x + b);
    const __m512 hi = _mm512_loadu_ps(x + b + 16);
    _mm512_storeu_ps(out + b, _mm512_permutex2var_ps(lo, even, hi));
    _mm512_storeu_ps(out + b + 16, _mm512_permutex2var_ps(lo, odd, hi));
  }
}

// y[r] = row (first + r) · x for R consecutive rows; xs is x after splitEvenOdd.
template <int R>
void decodeRows(const QuantizedMatrix& w, std::int64_t first, const float* xs, float* y) {
  __m512 acc[R][2];
  const std::uint8_t* bytes[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    bytes[r] = rowBytes(w, first + r);
  }
  for (std::int64_t g0 = 0; g0 < w.groupsPerRow(); g0 += kLanes) {
    __m512 scales[R], biases[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) loadGroupParameters(w, first + r, g0, scales[r], biases[r]);
    const std::int64_t groups = std::min<std::int64_t>(kLanes, w.groupsPerRow() - g0);
    for (std::int64_t g = 0; g < groups; ++g) {
      __m512 table[R];
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) table[r] = groupTable(scales[r], biases[r], g);
      const std::int64_t k = (g0 + g) * kQuantGroupSize;
#pragma GCC unroll 2
      for (std::int64_t half = 0; half < 2; ++half) {
        const __m512 xEven = _mm512_loadu_ps(xs + k + 32 * half);
        const __m512 xOdd = _mm512_loadu_ps(xs + k + 32 * half + 16);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
          const __m512i codes = loadCodes(bytes[r] + k / 2 + 16 * half);
          acc[r][0] = _mm512_fmadd_ps(_mm512_permutexvar_ps(codes, table[r]), xEven, acc[r][0]);
          acc[r][1] = _mm512_fmadd_ps(_mm512_permutexvar_ps(_mm512_srli_epi32(codes, 4), table[r]), xOdd, acc[r][1]);
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) y[r] = _mm512_reduce_add_ps(_mm512_add_ps(acc[r][0], acc[r][1]));
}

void decodeQuantized(const KernelContext& context, const QuantizedMatrix& w, const float* x, std::int64_t ldx,
                     std::int64_t m, float* y, std::int64_t ldy) {
  TempBuffer split(context, static_cast<std::size_t>(m * w.cols) * sizeof(float));
  float* xs = split.as<float>();
  for (std::int64_t i = 0; i < m; ++i) splitEvenOdd(x + i * ldx, w.cols, xs + i * w.cols);
  parallelChunks(context, w.rows, kDecodeRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = 0; i < m; ++i) {
      float* yi = y + i * ldy;
      std::int64_t n = begin;
      for (; n + 4 <= end; n += 4) decodeRows<4>(w, n, xs + i * w.cols, yi + n);
      for (; n < end; ++n) decodeRows<1>(w, n, xs + i * w.cols, yi + n);
    }
  });
}

// ---------------------------------------------------------------------------------------------------
// Decoding with VNNI: activations quantized to int16 per group of 64 (scale = max|x| / 32767), 4-bit codes
// multiplied with them in 16-bit pairs summed exactly in int32, then scaled per group:
// y = Σ_g scale_g · dx_g · Σ_k q_k · xq_k + bias_g · Σ_k x_k.

constexpr std::int64_t kPairBlock = 2 * kQuantGroupSize;  // two groups: one 64-byte load of codes

// x of one activation row prepared for decodePairRows: per group its step and its exact sum, and the
// int16 values laid out per two-group block as [t][lane][e] = x[8·lane + 4·e + t], the order in which
// nibble t of each 16-bit word of codes meets them.
struct QuantizedActivations {
  std::int16_t* values;  // groups rounded up to even, 64 per group
  float* steps;          // per group, padded to a multiple of 16
  float* sums;
};

std::int64_t paddedGroups(std::int64_t groups) { return (groups + kLanes - 1) / kLanes * kLanes; }

void quantizeActivations(const float* x, std::int64_t cols, const QuantizedActivations& out) {
  const std::int64_t groups = cols / kQuantGroupSize;
  std::fill(out.steps, out.steps + paddedGroups(groups), 0.0f);
  std::fill(out.sums, out.sums + paddedGroups(groups), 0.0f);
  alignas(64) std::int16_t rounded[kQuantGroupSize];
  // An odd last group leaves the second half of its block empty: zero, so that it adds nothing.
  if (groups % 2 == 1) std::fill_n(out.values + (groups / 2) * kPairBlock, kPairBlock, std::int16_t{0});
  for (std::int64_t g = 0; g < groups; ++g) {
    const float* xg = x + g * kQuantGroupSize;
    __m512 amax = _mm512_setzero_ps(), sum = _mm512_setzero_ps();
    for (int v = 0; v < 4; ++v) {
      const __m512 values = _mm512_loadu_ps(xg + 16 * v);
      amax = _mm512_max_ps(amax, _mm512_abs_ps(values));
      sum = _mm512_add_ps(sum, values);
    }
    const float largest = _mm512_reduce_max_ps(amax);
    const float step = largest / 32767.0f;
    const __m512 inverse = _mm512_set1_ps(step > 0.0f ? 1.0f / step : 0.0f);
    for (int v = 0; v < 4; ++v) {
      // |x / step| <= 32767 up to rounding; clamp so that rounding cannot leave the int16 range.
      const __m512 scaled = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(_mm512_loadu_ps(xg + 16 * v), inverse),
                                                        _mm512_set1_ps(-32767.0f)),
                                          _mm512_set1_ps(32767.0f));
      _mm256_store_si256(reinterpret_cast<__m256i*>(rounded + 16 * v), _mm512_cvtepi32_epi16(_mm512_cvtps_epi32(scaled)));
    }
    out.steps[g] = step;
    out.sums[g] = _mm512_reduce_add_ps(sum);
    std::int16_t* block = out.values + (g / 2) * kPairBlock;
    for (std::int64_t k = 0; k < kQuantGroupSize; ++k) {
      const std::int64_t index = (g % 2) * kQuantGroupSize + k;  // position inside the two-group block
      const std::int64_t lane = index / 8, e = (index / 4) % 2, t = index % 4;
      block[t * 32 + lane * 2 + e] = rounded[k];
    }
  }
}

// y[r] = row (first + r) · x for R consecutive rows.
template <int R>
void decodePairRows(const QuantizedMatrix& w, std::int64_t first, const QuantizedActivations& xq, float* y) {
  const std::int64_t groups = w.groupsPerRow();
  const __m512i lowNibble = _mm512_set1_epi16(0x000f);
  const __m512i laneGroup = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  __m512 acc[R], biasAcc[R];
  const std::uint8_t* bytes[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    acc[r] = biasAcc[r] = _mm512_setzero_ps();
    bytes[r] = rowBytes(w, first + r);
  }
  for (std::int64_t g0 = 0; g0 < groups; g0 += kLanes) {
    const __m512 steps = _mm512_loadu_ps(xq.steps + g0);
    const __m512 sums = _mm512_loadu_ps(xq.sums + g0);
    __m512 factors[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      __m512 scales, biases;
      loadGroupParameters(w, first + r, g0, scales, biases);
      factors[r] = _mm512_mul_ps(scales, steps);
      biasAcc[r] = _mm512_fmadd_ps(biases, sums, biasAcc[r]);
    }
    const std::int64_t end = std::min(groups, g0 + kLanes);
    for (std::int64_t g = g0; g < end; g += 2) {
      const std::int16_t* xb = xq.values + (g / 2) * kPairBlock;
      const __m512i x0 = _mm512_load_si512(xb), x1 = _mm512_load_si512(xb + 32);
      const __m512i x2 = _mm512_load_si512(xb + 64), x3 = _mm512_load_si512(xb + 96);
      const __m512i pairLanes = _mm512_add_epi32(laneGroup, _mm512_set1_epi32(static_cast<int>(g - g0)));
      const bool lone = g + 1 == groups;
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) {
        // A lone last group loads only its own 32 bytes.
        const __m512i codes = lone ? _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes[r] + g * 32)))
                                   : _mm512_loadu_si512(bytes[r] + g * 32);
        __m512i dot = _mm512_dpwssd_epi32(_mm512_setzero_si512(), _mm512_and_si512(codes, lowNibble), x0);
        dot = _mm512_dpwssd_epi32(dot, _mm512_and_si512(_mm512_srli_epi16(codes, 4), lowNibble), x1);
        dot = _mm512_dpwssd_epi32(dot, _mm512_and_si512(_mm512_srli_epi16(codes, 8), lowNibble), x2);
        dot = _mm512_dpwssd_epi32(dot, _mm512_srli_epi16(codes, 12), x3);
        acc[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), _mm512_permutexvar_ps(pairLanes, factors[r]), acc[r]);
      }
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) y[r] = _mm512_reduce_add_ps(acc[r]) + _mm512_reduce_add_ps(biasAcc[r]);
}

void decodeQuantizedVnni(const KernelContext& context, const QuantizedMatrix& w, const float* x, std::int64_t ldx,
                         std::int64_t m, float* y, std::int64_t ldy) {
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t valuesPerRow = (groups + 1) / 2 * kPairBlock;
  const std::int64_t floatsPerRow = paddedGroups(groups);
  TempBuffer buffer(context, static_cast<std::size_t>(m) * (static_cast<std::size_t>(valuesPerRow) * 2 +
                                                           static_cast<std::size_t>(floatsPerRow) * 8));
  std::vector<QuantizedActivations> rows;
  for (std::int64_t i = 0; i < m; ++i) {
    auto* values = buffer.as<std::int16_t>() + i * valuesPerRow;
    auto* floats = reinterpret_cast<float*>(buffer.as<std::int16_t>() + m * valuesPerRow) + i * 2 * floatsPerRow;
    rows.push_back({values, floats, floats + floatsPerRow});
    quantizeActivations(x + i * ldx, w.cols, rows.back());
  }
  parallelChunks(context, w.rows, kDecodeRowsPerChunk, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = 0; i < m; ++i) {
      float* yi = y + i * ldy;
      std::int64_t n = begin;
      for (; n + 4 <= end; n += 4) decodePairRows<4>(w, n, rows[static_cast<std::size_t>(i)], yi + n);
      for (; n < end; ++n) decodePairRows<1>(w, n, rows[static_cast<std::size_t>(i)], yi + n);
    }
  });
}

// ---------------------------------------------------------------------------------------------------
// Packed products. A "unit" is what one multiply step consumes per activation row: one float32 value, or
// one pair of bf16 values in a 32-bit word (low half = even element).

struct F32Units {
  using Unit = float;
  static std::int64_t units(std::int64_t depth) { return depth; }
  static __m512 load(const Unit* p) { return _mm512_loadu_ps(p); }
  static __m512 broadcast(const Unit* p) { return _mm512_set1_ps(*p); }
  static __m512 multiplyAdd(__m512 acc, __m512 a, __m512 b) { return _mm512_fmadd_ps(a, b, acc); }

  // panel[u][lane] = x[lane][u] for `rows` activation rows, zero beyond.
  static void packActivations(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t depth, Unit* panel) {
    for (std::int64_t k = 0; k < depth; ++k)
      for (std::int64_t lane = 0; lane < kPanelWidth; ++lane) panel[k * kPanelWidth + lane] = lane < rows ? x[lane * ldx + k] : 0.0f;
  }
};

struct Bf16Units {
  using Unit = std::uint32_t;
  static std::int64_t units(std::int64_t depth) { return (depth + 1) / 2; }
  static __m512 load(const Unit* p) { return _mm512_castsi512_ps(_mm512_loadu_si512(p)); }
  static __m512 broadcast(const Unit* p) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);  // bf16 rows of odd length leave pairs 2-byte aligned
    return _mm512_castsi512_ps(_mm512_set1_epi32(static_cast<int>(word)));
  }
  static __m512 multiplyAdd(__m512 acc, __m512 a, __m512 b) {
    return _mm512_dpbf16_ps(acc, (__m512bh)a, (__m512bh)b);
  }

  static void packActivations(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t depth, Unit* panel) {
    const std::int64_t pairs = units(depth);
    thread_local std::vector<std::uint16_t> row;
    row.assign(static_cast<std::size_t>(2 * pairs), 0);
    for (std::int64_t lane = 0; lane < kPanelWidth; ++lane) {
      if (lane < rows) {
        const float* xr = x + lane * ldx;
        std::int64_t k = 0;
        for (; k + 16 <= depth; k += 16)
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(row.data() + k),
                              (__m256i)_mm512_cvtneps_pbh(_mm512_loadu_ps(xr + k)));
        for (; k < depth; ++k) row[static_cast<std::size_t>(k)] = floatToBf16(xr[k]);
      } else {
        std::fill(row.begin(), row.end(), 0);
      }
      for (std::int64_t u = 0; u < pairs; ++u) {
        std::uint32_t word;
        std::memcpy(&word, row.data() + 2 * u, sizeof word);
        panel[u * kPanelWidth + lane] = word;
      }
    }
  }
};

// y[lane][j] += / = Σ_u panel[u][lane] · w[j][u] for NR weight rows, 32 activation lanes (those in `mask`).
template <typename U, int NR>
void tile(const typename U::Unit* panel, const typename U::Unit* w, std::int64_t ldw, std::int64_t units, float* y,
          std::int64_t ldy, __mmask32 mask) {
  __m512 acc[NR][2];
#pragma GCC unroll 12
  for (int j = 0; j < NR; ++j) acc[j][0] = acc[j][1] = _mm512_setzero_ps();
  for (std::int64_t u = 0; u < units; ++u) {
    const __m512 a0 = U::load(panel + u * kPanelWidth);
    const __m512 a1 = U::load(panel + u * kPanelWidth + kLanes);
#pragma GCC unroll 12
    for (int j = 0; j < NR; ++j) {
      const __m512 b = U::broadcast(w + j * ldw + u);
      acc[j][0] = U::multiplyAdd(acc[j][0], a0, b);
      acc[j][1] = U::multiplyAdd(acc[j][1], a1, b);
    }
  }
  const __m512i rowOffsets = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                                _mm512_set1_epi32(static_cast<int>(ldy)));
  for (int half = 0; half < 2; ++half) {
    const __mmask16 lanes = static_cast<__mmask16>(mask >> (16 * half));
    if (lanes == 0) continue;
    float* base = y + 16 * half * ldy;
#pragma GCC unroll 12
    for (int j = 0; j < NR; ++j) _mm512_mask_i32scatter_ps(base + j, lanes, rowOffsets, acc[j][half], 4);
  }
}

template <typename U>
using TileFunction = void (*)(const typename U::Unit*, const typename U::Unit*, std::int64_t, std::int64_t, float*,
                              std::int64_t, __mmask32);

template <typename U, std::size_t... N>
constexpr std::array<TileFunction<U>, kTileRows + 1> tileTable(std::index_sequence<N...>) {
  return {nullptr, &tile<U, static_cast<int>(N + 1)>...};
}

// Provides weight rows [first, first + count) as units: either points into the weights directly or
// converts them into `buffer` (count × units(depth) units). Returns the rows and sets their stride.
template <typename U>
using WeightRows = std::function<const typename U::Unit*(std::int64_t first, std::int64_t count, typename U::Unit* buffer,
                                                         std::int64_t& stride)>;

template <typename U>
void packedProduct(const KernelContext& context, std::int64_t n, std::int64_t depth, const float* x, std::int64_t ldx,
                   std::int64_t m, float* y, std::int64_t ldy, const WeightRows<U>& weightRows) {
  using Unit = typename U::Unit;
  static constexpr auto tiles = tileTable<U>(std::make_index_sequence<kTileRows>());
  const std::int64_t units = U::units(depth);
  const std::int64_t panels = (m + kPanelWidth - 1) / kPanelWidth;
  const std::int64_t panelUnits = units * kPanelWidth;
  TempBuffer packed(context, static_cast<std::size_t>(panels * panelUnits) * sizeof(Unit));
  Unit* panelData = packed.as<Unit>();
  parallelChunks(context, panels, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t p = begin; p < end; ++p)
      U::packActivations(x + p * kPanelWidth * ldx, ldx, std::min(kPanelWidth, m - p * kPanelWidth), depth,
                         panelData + p * panelUnits);
  });

  // Tasks are (weight block, run of panels). A block stays in L2 while every panel of its run streams
  // past it; runs are split only as far as needed to give each thread several tasks.
  const std::int64_t blockRows =
      std::clamp<std::int64_t>(kWeightBlockBytes / std::max<std::int64_t>(1, units * static_cast<std::int64_t>(sizeof(Unit))) /
                                   kTileRows * kTileRows,
                               kTileRows, kMaxWeightBlock);
  const std::int64_t blocks = (n + blockRows - 1) / blockRows;
  const std::int64_t threads = context.threads != nullptr ? context.threads->size() : 1;
  const std::int64_t runs = std::clamp<std::int64_t>((4 * threads + blocks - 1) / blocks, 1,
                                                     std::max<std::int64_t>(1, panels / kMinPanelsPerTask));
  const std::int64_t panelsPerRun = (panels + runs - 1) / runs;
  parallelChunks(context, blocks * runs, 1, [&](std::int64_t begin, std::int64_t end) {
    thread_local std::vector<Unit> buffer;
    buffer.resize(static_cast<std::size_t>(blockRows * units));
    for (std::int64_t task = begin; task < end; ++task) {
      const std::int64_t first = task / runs * blockRows;
      const std::int64_t count = std::min(blockRows, n - first);
      const std::int64_t firstPanel = task % runs * panelsPerRun;
      std::int64_t stride = 0;
      const Unit* rows = weightRows(first, count, buffer.data(), stride);
      for (std::int64_t p = firstPanel; p < std::min(panels, firstPanel + panelsPerRun); ++p) {
        const std::int64_t lanes = std::min(kPanelWidth, m - p * kPanelWidth);
        const __mmask32 mask = lanes == 32 ? ~__mmask32{0} : static_cast<__mmask32>((1u << lanes) - 1);
        for (std::int64_t j = 0; j < count; j += kTileRows) {
          const auto nr = static_cast<std::size_t>(std::min<std::int64_t>(kTileRows, count - j));
          tiles[nr](panelData + p * panelUnits, rows + j * stride, stride, units, y + p * kPanelWidth * ldy + first + j,
                    ldy, mask);
        }
      }
    }
  });
}

// Calls visit(group, table) for every group of a 4-bit row, with the group's 16 dequantized values.
template <typename Visit>
ALWAYS_INLINE void forEachGroupTable(const QuantizedMatrix& w, std::int64_t row, Visit visit) {
  for (std::int64_t g0 = 0; g0 < w.groupsPerRow(); g0 += kLanes) {
    __m512 scales, biases;
    loadGroupParameters(w, row, g0, scales, biases);
    const std::int64_t groups = std::min<std::int64_t>(kLanes, w.groupsPerRow() - g0);
    for (std::int64_t g = 0; g < groups; ++g) visit(g0 + g, groupTable(scales, biases, g));
  }
}

// A 4-bit row dequantized to float32 in element order.
void dequantizeRowF32(const QuantizedMatrix& w, std::int64_t row, float* out) {
  const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i second = _mm512_add_epi32(first, _mm512_set1_epi32(8));
  const std::uint8_t* bytes = rowBytes(w, row);
  forEachGroupTable(w, row, [&](std::int64_t group, __m512 table) {
    for (std::int64_t k = group * kQuantGroupSize, end = k + kQuantGroupSize; k < end; k += 32) {
      const __m512i codes = loadCodes(bytes + k / 2);
      const __m512 even = _mm512_permutexvar_ps(codes, table);
      const __m512 odd = _mm512_permutexvar_ps(_mm512_srli_epi32(codes, 4), table);
      _mm512_storeu_ps(out + k, _mm512_permutex2var_ps(even, first, odd));
      _mm512_storeu_ps(out + k + 16, _mm512_permutex2var_ps(even, second, odd));
    }
  });
}

// A 4-bit row dequantized and rounded to bf16 pairs: byte j of the packed row holds exactly pair j.
void dequantizeRowBf16Pairs(const QuantizedMatrix& w, std::int64_t row, std::uint32_t* out) {
  const std::uint8_t* bytes = rowBytes(w, row);
  forEachGroupTable(w, row, [&](std::int64_t group, __m512 values) {
    const __m512i table = _mm512_cvtepu16_epi32((__m256i)_mm512_cvtneps_pbh(values));
    for (std::int64_t pair = group * 32, end = pair + 32; pair < end; pair += 16) {
      const __m512i codes = loadCodes(bytes + pair);
      const __m512i even = _mm512_permutexvar_epi32(codes, table);
      const __m512i odd = _mm512_permutexvar_epi32(_mm512_srli_epi32(codes, 4), table);
      _mm512_storeu_si512(out + pair, _mm512_or_si512(even, _mm512_slli_epi32(odd, 16)));
    }
  });
}

void bf16RowToFloat(const std::uint16_t* row, std::int64_t depth, float* out) {
  std::int64_t k = 0;
  for (; k + 16 <= depth; k += 16)
    _mm512_storeu_ps(out + k, bf16x16ToFloat(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k))));
  for (; k < depth; ++k) out[k] = bf16ToFloat(row[k]);
}

// ---------------------------------------------------------------------------------------------------
// Entry points

template <bool UseBf16>
void quantized(const KernelContext& context, const QuantizedMatrix& w, const float* x, std::int64_t ldx, std::int64_t m,
               float* y, std::int64_t ldy) {
  if (m <= kDecodeMaxActivations) {
    if constexpr (UseBf16) return decodeQuantizedVnni(context, w, x, ldx, m, y, ldy);
    return decodeQuantized(context, w, x, ldx, m, y, ldy);
  }
  if constexpr (UseBf16) {
    packedProduct<Bf16Units>(context, w.rows, w.cols, x, ldx, m, y, ldy,
                             [&](std::int64_t first, std::int64_t count, std::uint32_t* buffer, std::int64_t& stride) {
                               stride = w.cols / 2;
                               for (std::int64_t r = 0; r < count; ++r) dequantizeRowBf16Pairs(w, first + r, buffer + r * stride);
                               return buffer;
                             });
  } else {
    packedProduct<F32Units>(context, w.rows, w.cols, x, ldx, m, y, ldy,
                            [&](std::int64_t first, std::int64_t count, float* buffer, std::int64_t& stride) {
                              stride = w.cols;
                              for (std::int64_t r = 0; r < count; ++r) dequantizeRowF32(w, first + r, buffer + r * stride);
                              return buffer;
                            });
  }
}

template <bool UseBf16>
void bf16(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx, std::int64_t m, float* y,
          std::int64_t ldy) {
  if (UseBf16 && m >= kBf16ActivationMinRows) {
    packedProduct<Bf16Units>(context, w.rows, w.cols, x, ldx, m, y, ldy,
                             [&](std::int64_t first, std::int64_t count, std::uint32_t* buffer, std::int64_t& stride) {
                               if (w.cols % 2 == 0) {
                                 stride = w.cols / 2;
                                 return reinterpret_cast<const std::uint32_t*>(w.data + first * w.cols);
                               }
                               stride = (w.cols + 1) / 2;  // odd rows: copy, padding each with a zero
                               for (std::int64_t r = 0; r < count; ++r) {
                                 buffer[r * stride + stride - 1] = 0;
                                 std::memcpy(buffer + r * stride, w.data + (first + r) * w.cols, static_cast<std::size_t>(w.cols) * 2);
                               }
                               return static_cast<const std::uint32_t*>(buffer);
                             });
  } else {
    packedProduct<F32Units>(context, w.rows, w.cols, x, ldx, m, y, ldy,
                            [&](std::int64_t first, std::int64_t count, float* buffer, std::int64_t& stride) {
                              stride = w.cols;
                              for (std::int64_t r = 0; r < count; ++r) bf16RowToFloat(w.data + (first + r) * w.cols, w.cols, buffer + r * stride);
                              return static_cast<const float*>(buffer);
                            });
  }
}

void f32(const KernelContext& context, const float* w, std::int64_t ldw, std::int64_t n, std::int64_t depth,
         const float* x, std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy) {
  packedProduct<F32Units>(context, n, depth, x, ldx, m, y, ldy,
                          [&](std::int64_t first, std::int64_t, float*, std::int64_t& stride) {
                            stride = ldw;
                            return w + first * ldw;
                          });
}

}  // namespace

const Backend& avx512Backend() {
  static const Backend backend{quantized<false>, bf16<false>, f32};
  return backend;
}

const Backend& avx512Bf16Backend() {
  static const Backend backend{quantized<true>, bf16<true>, f32};
  return backend;
}

}  // namespace tavimond::vlm::kernels

#undef ALWAYS_INLINE
#pragma GCC diagnostic pop
#pragma GCC pop_options
