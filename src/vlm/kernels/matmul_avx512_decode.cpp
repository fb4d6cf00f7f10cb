// AVX-512 decoding kernels: 4-bit weights times a few float32 activation rows, memory-bound. Each 4-bit
// row is streamed once; without VNNI its codes are expanded through a 16-entry table of dequantized
// values, with VNNI they are multiplied in integers with activations rounded per group.

#include "vlm/kernels/avx512_common.hpp"
#include "vlm/kernels/backends.hpp"
#include "vlm/kernels/decode_split.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <immintrin.h>

#include <algorithm>
#include <span>
#include <vector>

TAVIMOND_AVX512_BEGIN

namespace tavimond::vlm::kernels {
namespace {

using namespace avx512;

#define ALWAYS_INLINE [[gnu::always_inline]] inline

// Rows are cut into pieces of about kDecodePieceBytes (64 KB). Each thread streams a share of consecutive
// pieces and then takes pieces from the ends of the shares still running (ThreadPool::parallelForShares):
// long runs through memory pay (for the prefetching below and the memory's own pages; runs of 64 KB handed
// out one by one decoded a 4B token ~10% slower than runs of 256 KB), while the threads still finish
// within about one piece of each other. With shares, 64 KB pieces decoded 6-7% faster on 8 threads than
// 256 KB chunks handed out one by one (those left threads idle for half a chunk at the end of each
// product, of which a token has five per layer).

// A row of a 4-bit matrix is only 1–5 KB, too short a run for the hardware prefetcher to ramp up on, and
// a core alone then reads memory at a third of the rate it can. So the kernels ask for the codes a fixed
// distance ahead (rows are contiguous, so this runs on into the next rows) and for the scales and biases
// of rows further on.
constexpr std::int64_t kCodeBytesAhead = 8192;
constexpr std::int64_t kParameterRowsAhead = 16;
constexpr std::int64_t kLongRowColumns = 4096;

// Addresses are computed as integers: they may lie past the end of the matrix (a prefetch never faults).
ALWAYS_INLINE void prefetch(std::uintptr_t address) {
  _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_T0);
}

// The codes kCodeBytesAhead past `offset` bytes into a row.
ALWAYS_INLINE void prefetchCodes(const std::uint8_t* row, std::int64_t offset) {
  prefetch(reinterpret_cast<std::uintptr_t>(row) + static_cast<std::uintptr_t>(offset + kCodeBytesAhead));
}

// The scales and biases of `rows` rows from `first` on.
ALWAYS_INLINE void prefetchGroupParameters(const QuantizedMatrix& w, std::int64_t first, std::int64_t rows) {
  const std::uintptr_t start = static_cast<std::uintptr_t>(first * w.groupsPerRow()) * 2;
  const auto scales = reinterpret_cast<std::uintptr_t>(w.scales) + start;
  const auto biases = reinterpret_cast<std::uintptr_t>(w.biases) + start;
  for (std::uintptr_t offset = 0; offset < static_cast<std::uintptr_t>(rows * w.groupsPerRow() * 2);
       offset += 64) {
    prefetch(scales + offset);
    prefetch(biases + offset);
  }
}

// A finished sum into its output element, or added to what it holds.
ALWAYS_INLINE void store(float* y, float sum, bool accumulate) { *y = accumulate ? *y + sum : sum; }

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

// y[r] = row (first + r) · x (or y[r] += it) for R consecutive rows; xs is x after splitEvenOdd.
template <int R>
void decodeRows(const QuantizedMatrix& w, std::int64_t first, const float* xs, float* y, bool accumulate) {
  __m512 acc[R][2];
  const std::uint8_t* bytes[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    bytes[r] = rowBytes(w, first + r);
  }
  prefetchGroupParameters(w, first + kParameterRowsAhead, R);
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
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) prefetchCodes(bytes[r], k / 2);
#pragma GCC unroll 2
      for (std::int64_t half = 0; half < 2; ++half) {
        const __m512 xEven = _mm512_loadu_ps(xs + k + 32 * half);
        const __m512 xOdd = _mm512_loadu_ps(xs + k + 32 * half + 16);
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
          const __m512i codes = loadCodes(bytes[r] + k / 2 + 16 * half);
          acc[r][0] = _mm512_fmadd_ps(_mm512_permutexvar_ps(codes, table[r]), xEven, acc[r][0]);
          acc[r][1] =
              _mm512_fmadd_ps(_mm512_permutexvar_ps(_mm512_srli_epi32(codes, 4), table[r]), xOdd, acc[r][1]);
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
    store(y + r, _mm512_reduce_add_ps(_mm512_add_ps(acc[r][0], acc[r][1])), accumulate);
}

// Splits the rows of every output into pieces and runs body(output, begin, end) on each, in one parallel
// loop: the projections that share an input (q/k/v, gate/up) then cost one hand-off to the threads.
template <typename Body>
void forEachRowChunk(const KernelContext& context, std::span<const QuantizedOutput> outputs,
                     const Body& body) {
  if (context.threads == nullptr) {
    for (const auto& output : outputs) body(output, 0, output.w->rows);
    return;
  }
  const std::int64_t pieceRows = decodePieceRows(outputs.front().w->cols);
  std::int64_t pieces = 0;
  for (const auto& output : outputs) pieces += decodePieces(output.w->rows, pieceRows);
  context.threads->parallelForShares(pieces, 1, [&](std::int64_t piece, std::int64_t) {
    for (const auto& output : outputs) {
      const std::int64_t own = decodePieces(output.w->rows, pieceRows);
      if (piece < own) {
        const std::int64_t begin = piece * pieceRows;
        return body(output, begin, std::min(output.w->rows, begin + pieceRows));
      }
      piece -= own;
    }
  });
}

void decodeQuantized(const KernelContext& context, std::span<const QuantizedOutput> outputs, const float* x,
                     std::int64_t ldx, std::int64_t m) {
  const std::int64_t cols = outputs.front().w->cols;
  TempBuffer split(context, static_cast<std::size_t>(m * cols) * sizeof(float));
  float* xs = split.as<float>();
  for (std::int64_t i = 0; i < m; ++i) splitEvenOdd(x + i * ldx, cols, xs + i * cols);
  forEachRowChunk(context, outputs, [&](const QuantizedOutput& output, std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = 0; i < m; ++i) {
      float* yi = output.y + i * output.ldy;
      std::int64_t n = begin;
      for (; n + 4 <= end; n += 4) decodeRows<4>(*output.w, n, xs + i * cols, yi + n, output.accumulate);
      for (; n < end; ++n) decodeRows<1>(*output.w, n, xs + i * cols, yi + n, output.accumulate);
    }
  });
}

// ---------------------------------------------------------------------------------------------------
// Decoding with VNNI: activations rounded to int8 per group of 64 (step = max|x| / 127), 4-bit codes
// multiplied with them by byte dot products summed exactly in int32, then scaled per group; the bias meets
// the same rounded activations, as in the prefill product:
// y = Σ_g step_g · (scale_g · Σ_k q_k · xq_k + bias_g · Σ_k xq_k).

constexpr std::int64_t kPairBlock = 2 * kQuantGroupSize;  // two groups: one 64-byte load of codes

// x of one activation row prepared for decodePairRows: per group its step and step times the sum of its
// rounded values, and the int8 values per two-group block as the 64 even-indexed values (32 per group)
// then the 64 odd ones: the order in which the low and the high nibbles of the block's codes meet them.
struct QuantizedActivations {
  std::int8_t* values;  // groups rounded up to even, 64 per group
  float* steps;         // per group, padded to a multiple of 16
  float* sums;
};

std::int64_t paddedGroups(std::int64_t groups) { return (groups + kLanes - 1) / kLanes * kLanes; }

void quantizeActivations(const float* x, std::int64_t cols, const QuantizedActivations& out) {
  const std::int64_t groups = cols / kQuantGroupSize;
  std::fill(out.steps, out.steps + paddedGroups(groups), 0.0f);
  std::fill(out.sums, out.sums + paddedGroups(groups), 0.0f);
  // An odd last group leaves the second half of its block empty: zero, so that it adds nothing.
  if (groups % 2 == 1) std::fill_n(out.values + (groups / 2) * kPairBlock, kPairBlock, std::int8_t{0});
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
  for (std::int64_t g = 0; g < groups; ++g) {
    __m512i rounded[4];
    const Int8Group group = roundGroupToInt8(x + g * kQuantGroupSize, rounded);
    out.steps[g] = group.step;
    out.sums[g] = group.roundedSum;
    std::int8_t* block = out.values + (g / 2) * kPairBlock + (g % 2) * 32;
    for (int half = 0; half < 2; ++half) {
      const __m512i a = rounded[2 * half], b = rounded[2 * half + 1];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16 * half),
                       _mm512_cvtepi32_epi8(_mm512_permutex2var_epi32(a, even, b)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 64 + 16 * half),
                       _mm512_cvtepi32_epi8(_mm512_permutex2var_epi32(a, odd, b)));
    }
  }
}

// y[r] = row (first + r) · x for R consecutive rows.
template <int R>
void decodePairRows(const QuantizedMatrix& w, std::int64_t first, const QuantizedActivations& xq, float* y,
                    bool accumulate) {
  const std::int64_t groups = w.groupsPerRow();
  const __m512i lowNibble = _mm512_set1_epi8(0x0f);
  const __m512i laneGroup = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  __m512 acc[R], biasAcc[R];
  const std::uint8_t* bytes[R];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r) {
    acc[r] = biasAcc[r] = _mm512_setzero_ps();
    bytes[r] = rowBytes(w, first + r);
  }
  prefetchGroupParameters(w, first + kParameterRowsAhead, R);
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
      const std::int8_t* xb = xq.values + (g / 2) * kPairBlock;
      const __m512i xEven = _mm512_load_si512(xb), xOdd = _mm512_load_si512(xb + 64);
      const __m512i pairLanes = _mm512_add_epi32(laneGroup, _mm512_set1_epi32(static_cast<int>(g - g0)));
      const bool lone = g + 1 == groups;
#pragma GCC unroll 4
      for (int r = 0; r < R; ++r) {
        prefetchCodes(bytes[r], g * 32);
        // A lone last group loads only its own 32 bytes.
        const __m512i codes = lone ? _mm512_zextsi256_si512(_mm256_loadu_si256(
                                         reinterpret_cast<const __m256i*>(bytes[r] + g * 32)))
                                   : _mm512_loadu_si512(bytes[r] + g * 32);
        __m512i dot = _mm512_dpbusd_epi32(_mm512_setzero_si512(), _mm512_and_si512(codes, lowNibble), xEven);
        dot = _mm512_dpbusd_epi32(dot, _mm512_and_si512(_mm512_srli_epi16(codes, 4), lowNibble), xOdd);
        acc[r] =
            _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), _mm512_permutexvar_ps(pairLanes, factors[r]), acc[r]);
      }
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
    store(y + r, _mm512_reduce_add_ps(acc[r]) + _mm512_reduce_add_ps(biasAcc[r]), accumulate);
}

void decodeQuantizedVnni(const KernelContext& context, std::span<const QuantizedOutput> outputs,
                         const float* x, std::int64_t ldx, std::int64_t m) {
  const std::int64_t cols = outputs.front().w->cols;
  const std::int64_t groups = cols / kQuantGroupSize;
  const std::int64_t valuesPerRow = (groups + 1) / 2 * kPairBlock;
  const std::int64_t floatsPerRow = paddedGroups(groups);
  TempBuffer buffer(context, static_cast<std::size_t>(m) * (static_cast<std::size_t>(valuesPerRow) +
                                                            static_cast<std::size_t>(floatsPerRow) * 8));
  std::vector<QuantizedActivations> rows;
  for (std::int64_t i = 0; i < m; ++i) {
    auto* values = buffer.as<std::int8_t>() + i * valuesPerRow;
    auto* floats =
        reinterpret_cast<float*>(buffer.as<std::int8_t>() + m * valuesPerRow) + i * 2 * floatsPerRow;
    rows.push_back({values, floats, floats + floatsPerRow});
    quantizeActivations(x + i * ldx, cols, rows.back());
  }
  forEachRowChunk(context, outputs, [&](const QuantizedOutput& output, std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = 0; i < m; ++i) {
      float* yi = output.y + i * output.ldy;
      std::int64_t n = begin;
      // Four short rows at a time share their activation loads; a long row goes alone, so that the
      // prefetching reaches as far ahead in time as it does in bytes.
      if (cols < kLongRowColumns)
        for (; n + 4 <= end; n += 4)
          decodePairRows<4>(*output.w, n, rows[static_cast<std::size_t>(i)], yi + n, output.accumulate);
      for (; n < end; ++n)
        decodePairRows<1>(*output.w, n, rows[static_cast<std::size_t>(i)], yi + n, output.accumulate);
    }
  });
}

}  // namespace

void avx512DecodeQuantized(const KernelContext& context, std::span<const QuantizedOutput> outputs,
                           const float* x, std::int64_t ldx, std::int64_t m, bool vnni) {
  if (vnni) return decodeQuantizedVnni(context, outputs, x, ldx, m);
  decodeQuantized(context, outputs, x, ldx, m);
}

}  // namespace tavimond::vlm::kernels

#undef ALWAYS_INLINE
TAVIMOND_AVX512_END
