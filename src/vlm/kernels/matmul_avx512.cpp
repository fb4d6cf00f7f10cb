// AVX-512 products for many activation rows (prefill and the vision tower): 32 activation rows are packed
// into vector lanes and multiplied with weight rows broadcast one value (float32) or one pair (bf16) at a
// time. Decoding (few rows) is in matmul_avx512_decode.cpp; 4-bit weights on the VNNI level are
// multiplied in integers by matmul_avx512_int8.cpp.

#include "vlm/kernels/avx512_common.hpp"
#include "vlm/kernels/backends.hpp"
#include "vlm/weights/bf16.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

TAVIMOND_AVX512_BEGIN

namespace tavimond::vlm::kernels {
namespace {

using namespace avx512;

#define ALWAYS_INLINE [[gnu::always_inline]] inline

constexpr std::int64_t kPanelWidth = 32;               // activation rows per packed panel (two vectors)
constexpr int kTileRows = 12;                          // weight rows per micro-kernel call
constexpr std::int64_t kMaxWeightBlock = 96;           // weight rows converted at a time by one thread...
constexpr std::int64_t kWeightBlockBytes = 384 << 10;  // ...as long as they fit in this share of L2
constexpr std::int64_t kMinPanelsPerTask = 4;          // activation panels a task covers at least
constexpr std::int64_t kTasksPerThread = 16;           // tasks a product is split into, per thread
constexpr std::int64_t kDecodeMaxActivations = kBf16ActivationMinRows - 1;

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
  static void packActivations(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t depth,
                              Unit* panel) {
    for (std::int64_t k = 0; k < depth; ++k)
      for (std::int64_t lane = 0; lane < kPanelWidth; ++lane)
        panel[k * kPanelWidth + lane] = lane < rows ? x[lane * ldx + k] : 0.0f;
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

  // Whole runs of 16 pairs: each lane's 32 values rounded in one step, then 16 lanes turned into 16 unit
  // rows by a transpose in registers. The rounding is the same as one value at a time (nearest, ties to
  // even), so the panel is too.
  static void packActivations(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t depth,
                              Unit* panel) {
    const std::int64_t wholePairs = depth / 32 * 16;
    for (std::int64_t half = 0; half < 2; ++half) {
      for (std::int64_t u0 = 0; u0 < wholePairs; u0 += 16) {
        __m512i v[16];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
          const std::int64_t lane = 16 * half + i;
          const float* xr = x + lane * ldx + 2 * u0;
          v[i] = lane < rows ? (__m512i)_mm512_cvtne2ps_pbh(_mm512_loadu_ps(xr + 16), _mm512_loadu_ps(xr))
                             : _mm512_setzero_si512();
        }
        transpose16(v);
#pragma GCC unroll 16
        for (int u = 0; u < 16; ++u) _mm512_storeu_si512(panel + (u0 + u) * kPanelWidth + 16 * half, v[u]);
      }
    }
    packTail(x, ldx, rows, depth, wholePairs, panel);
  }

  // Units [firstPair, units(depth)) one value at a time.
  static void packTail(const float* x, std::int64_t ldx, std::int64_t rows, std::int64_t depth,
                       std::int64_t firstPair, Unit* panel) {
    const std::int64_t pairs = units(depth);
    if (firstPair == pairs) return;
    for (std::int64_t lane = 0; lane < kPanelWidth; ++lane) {
      for (std::int64_t u = firstPair; u < pairs; ++u) {
        std::uint32_t word = 0;
        if (lane < rows) {
          const float* xr = x + lane * ldx;
          word = floatToBf16(xr[2 * u]);
          if (2 * u + 1 < depth) word |= static_cast<std::uint32_t>(floatToBf16(xr[2 * u + 1])) << 16;
        }
        panel[u * kPanelWidth + lane] = word;
      }
    }
  }
};

// y[lane][j] += / = Σ_u panel[u][lane] · w[j][u] for NR weight rows, 32 activation lanes (those in `mask`).
template <typename U, int NR>
void tile(const typename U::Unit* panel, const typename U::Unit* w, std::int64_t ldw, std::int64_t units,
          float* y, std::int64_t ldy, __mmask32 mask) {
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
  // Each half's accumulators, one column per vector, turned into one row per vector in registers: a row's
  // NR sums then go out in one store (a scatter per column costs several times the transpose).
  const auto columns = firstLanes(NR);
  for (int half = 0; half < 2; ++half) {
    const __mmask16 lanes = static_cast<__mmask16>(mask >> (16 * half));
    if (lanes == 0) continue;
    __m512i rows[16];
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j)
      rows[j] = j < NR ? _mm512_castps_si512(acc[j][half]) : _mm512_setzero_si512();
    transpose16(rows);
    float* base = y + 16 * half * ldy;
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
      if ((lanes >> i) & 1u) _mm512_mask_storeu_ps(base + i * ldy, columns, _mm512_castsi512_ps(rows[i]));
  }
}

template <typename U>
using TileFunction = void (*)(const typename U::Unit*, const typename U::Unit*, std::int64_t, std::int64_t,
                              float*, std::int64_t, __mmask32);

template <typename U, std::size_t... N>
constexpr std::array<TileFunction<U>, kTileRows + 1> tileTable(std::index_sequence<N...>) {
  return {nullptr, &tile<U, static_cast<int>(N + 1)>...};
}

// to[r][c] = from[r][c] for `rows` rows of `count` floats.
void copyRows(const float* from, std::int64_t ldFrom, std::int64_t rows, std::int64_t count, float* to,
              std::int64_t ldTo) {
  const std::int64_t whole = count / kLanes * kLanes;
  const auto tail = firstLanes(count - whole);
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* source = from + r * ldFrom;
    float* target = to + r * ldTo;
    for (std::int64_t c = 0; c < whole; c += kLanes)
      _mm512_storeu_ps(target + c, _mm512_loadu_ps(source + c));
    if (tail != 0) _mm512_mask_storeu_ps(target + whole, tail, _mm512_maskz_loadu_ps(tail, source + whole));
  }
}

// Provides weight rows [first, first + count) as units: either points into the weights directly or
// converts them into `buffer` (count × units(depth) units). Returns the rows and sets their stride.
template <typename U>
using WeightRows = std::function<const typename U::Unit*(std::int64_t first, std::int64_t count,
                                                         typename U::Unit* buffer, std::int64_t& stride)>;

// y = x · Wᵀ, then the epilogue (when set) on each finished part: one panel's rows by one block's columns.
template <typename U>
void packedProduct(const KernelContext& context, std::int64_t n, std::int64_t depth, const float* x,
                   std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy,
                   const WeightRows<U>& weightRows, const OutputEpilogue* epilogue = nullptr) {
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
  // past it; runs are split only as far as needed to give each thread several tasks. The tasks of one run
  // go out together, so that the threads share its panels in the last-level cache while the blocks pass
  // (the panels of a deep product outgrow that cache long before its weights do).
  const std::int64_t blockRows = std::clamp<std::int64_t>(
      kWeightBlockBytes / std::max<std::int64_t>(1, units * static_cast<std::int64_t>(sizeof(Unit))) /
          kTileRows * kTileRows,
      kTileRows, kMaxWeightBlock);
  const std::int64_t blocks = (n + blockRows - 1) / blockRows;
  // Many tasks per thread: the threads take them as they come, and the last ones to finish wait at most
  // one short task for the others (with a few per thread, a block count just past a multiple of the
  // threads left half of them idle for a whole task). A block's extra trips from L3 cost little.
  const std::int64_t runs =
      std::clamp<std::int64_t>((kTasksPerThread * threadCount(context) + blocks - 1) / blocks, 1,
                               std::max<std::int64_t>(1, panels / kMinPanelsPerTask));
  const std::int64_t panelsPerRun = (panels + runs - 1) / runs;
  parallelChunks(context, blocks * runs, 1, [&](std::int64_t begin, std::int64_t end) {
    thread_local std::vector<Unit> buffer;
    buffer.resize(static_cast<std::size_t>(blockRows * units));
    // One panel's sums of the block, gathered here before they go out a whole row part at a time: the
    // output rows lie ldy apart, often a multiple of 4 KiB, and the tiles' narrow parts of them would
    // contend for the same few cache sets.
    thread_local std::vector<float> sums;
    sums.resize(static_cast<std::size_t>(kPanelWidth * blockRows));
    for (std::int64_t task = begin; task < end; ++task) {
      const std::int64_t first = task % blocks * blockRows;
      const std::int64_t count = std::min(blockRows, n - first);
      const std::int64_t firstPanel = task / blocks * panelsPerRun;
      std::int64_t stride = 0;
      const Unit* rows = weightRows(first, count, buffer.data(), stride);
      for (std::int64_t p = firstPanel; p < std::min(panels, firstPanel + panelsPerRun); ++p) {
        const std::int64_t lanes = std::min(kPanelWidth, m - p * kPanelWidth);
        const __mmask32 mask = lanes == 32 ? ~__mmask32{0} : static_cast<__mmask32>((1u << lanes) - 1);
        for (std::int64_t j = 0; j < count; j += kTileRows) {
          const auto nr = static_cast<std::size_t>(std::min<std::int64_t>(kTileRows, count - j));
          tiles[nr](panelData + p * panelUnits, rows + j * stride, stride, units, sums.data() + j, blockRows,
                    mask);
        }
        copyRows(sums.data(), blockRows, lanes, count, y + p * kPanelWidth * ldy + first, ldy);
        if (epilogue != nullptr) (*epilogue)(p * kPanelWidth, p * kPanelWidth + lanes, first, first + count);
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

void bf16RowToFloat(const std::uint16_t* row, std::int64_t depth, float* out) {
  std::int64_t k = 0;
  for (; k + 16 <= depth; k += 16)
    _mm512_storeu_ps(out + k, bf16x16ToFloat(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + k))));
  for (; k < depth; ++k) out[k] = bf16ToFloat(row[k]);
}

// ---------------------------------------------------------------------------------------------------
// Entry points

template <bool UseBf16>
void quantized(const KernelContext& context, const QuantizedMatrix& w, const float* x, std::int64_t ldx,
               std::int64_t m, float* y, std::int64_t ldy) {
  if (m <= kDecodeMaxActivations) {
    const QuantizedOutput output{&w, y, ldy};
    return avx512DecodeQuantized(context, {&output, 1}, x, ldx, m, UseBf16);
  }
  if constexpr (UseBf16) {
    avx512Int8Quantized(context, w, x, ldx, m, y, ldy);
  } else {
    packedProduct<F32Units>(context, w.rows, w.cols, x, ldx, m, y, ldy,
                            [&](std::int64_t first, std::int64_t count, float* buffer, std::int64_t& stride) {
                              stride = w.cols;
                              for (std::int64_t r = 0; r < count; ++r)
                                dequantizeRowF32(w, first + r, buffer + r * stride);
                              return buffer;
                            });
  }
}

void bf16Product(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx,
                 std::int64_t m, float* y, std::int64_t ldy, const OutputEpilogue* epilogue, bool useBf16) {
  if (useBf16 && m >= kBf16ActivationMinRows) {
    packedProduct<Bf16Units>(
        context, w.rows, w.cols, x, ldx, m, y, ldy,
        [&](std::int64_t first, std::int64_t count, std::uint32_t* buffer, std::int64_t& stride) {
          if (w.cols % 2 == 0) {
            stride = w.cols / 2;
            return reinterpret_cast<const std::uint32_t*>(w.data + first * w.cols);
          }
          stride = (w.cols + 1) / 2;  // odd rows: copy, padding each with a zero
          for (std::int64_t r = 0; r < count; ++r) {
            buffer[r * stride + stride - 1] = 0;
            std::memcpy(buffer + r * stride, w.data + (first + r) * w.cols,
                        static_cast<std::size_t>(w.cols) * 2);
          }
          return static_cast<const std::uint32_t*>(buffer);
        },
        epilogue);
  } else {
    packedProduct<F32Units>(
        context, w.rows, w.cols, x, ldx, m, y, ldy,
        [&](std::int64_t first, std::int64_t count, float* buffer, std::int64_t& stride) {
          stride = w.cols;
          for (std::int64_t r = 0; r < count; ++r)
            bf16RowToFloat(w.data + (first + r) * w.cols, w.cols, buffer + r * stride);
          return static_cast<const float*>(buffer);
        },
        epilogue);
  }
}

template <bool UseBf16>
void bf16(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx, std::int64_t m,
          float* y, std::int64_t ldy) {
  bf16Product(context, w, x, ldx, m, y, ldy, nullptr, UseBf16);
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

void avx512Bf16Product(const KernelContext& context, const Bf16Matrix& w, const float* x, std::int64_t ldx,
                       std::int64_t m, float* y, std::int64_t ldy, const OutputEpilogue* epilogue,
                       bool bf16) {
  bf16Product(context, w, x, ldx, m, y, ldy, epilogue, bf16);
}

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
TAVIMOND_AVX512_END
