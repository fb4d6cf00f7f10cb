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

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,fma")
// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace tavimond::vlm::kernels {
namespace {

constexpr std::int64_t kLanes = 16;
constexpr std::int64_t kPanelWidth = 32;    // activation rows per packed panel (two vectors)
constexpr int kTileRows = 12;               // weight rows per micro-kernel call
constexpr std::int64_t kWeightBlock = 24;   // weight rows converted at a time by one thread
constexpr std::int64_t kDecodeRowsPerChunk = 16;
constexpr std::int64_t kDecodeMaxActivations = kBf16ActivationMinRows - 1;

// ---------------------------------------------------------------------------------------------------
// Shared helpers

__m512 bf16x16ToFloat(__m256i bits) { return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(bits), 16)); }

__m512 iota16() { return _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }

// Scales and biases of up to 16 groups starting at `group`, as floats.
void loadGroupParameters(const QuantizedMatrix& w, std::int64_t row, std::int64_t group, __m512& scales, __m512& biases) {
  const std::int64_t count = std::min<std::int64_t>(kLanes, w.groupsPerRow() - group);
  const __mmask16 mask = static_cast<__mmask16>((1u << count) - 1);
  const std::int64_t offset = row * w.groupsPerRow() + group;
  scales = bf16x16ToFloat(_mm256_maskz_loadu_epi16(mask, w.scales + offset));
  biases = bf16x16ToFloat(_mm256_maskz_loadu_epi16(mask, w.biases + offset));
}

// The 16 values a code can stand for in group g (lane g of the parameters): scale · q + bias.
__m512 groupTable(__m512 scales, __m512 biases, std::int64_t g) {
  const __m512i lane = _mm512_set1_epi32(static_cast<int>(g));
  return _mm512_fmadd_ps(iota16(), _mm512_permutexvar_ps(lane, scales), _mm512_permutexvar_ps(lane, biases));
}

const std::uint8_t* rowBytes(const QuantizedMatrix& w, std::int64_t row) {
  return reinterpret_cast<const std::uint8_t*>(w.packed + row * w.wordsPerRow());
}

// 16 packed bytes as one code byte per 32-bit lane; the low nibble is the even element of the pair.
__m512i loadCodes(const std::uint8_t* bytes) {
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
  for (int r = 0; r < R; ++r) {
    acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    bytes[r] = rowBytes(w, first + r);
  }
  for (std::int64_t g0 = 0; g0 < w.groupsPerRow(); g0 += kLanes) {
    __m512 scales[R], biases[R];
    for (int r = 0; r < R; ++r) loadGroupParameters(w, first + r, g0, scales[r], biases[r]);
    const std::int64_t groups = std::min<std::int64_t>(kLanes, w.groupsPerRow() - g0);
    for (std::int64_t g = 0; g < groups; ++g) {
      __m512 table[R];
      for (int r = 0; r < R; ++r) table[r] = groupTable(scales[r], biases[r], g);
      const std::int64_t k = (g0 + g) * kQuantGroupSize;
#pragma GCC unroll 2
      for (std::int64_t half = 0; half < 2; ++half) {
        const __m512 xEven = _mm512_loadu_ps(xs + k + 32 * half);
        const __m512 xOdd = _mm512_loadu_ps(xs + k + 32 * half + 16);
        for (int r = 0; r < R; ++r) {
          const __m512i codes = loadCodes(bytes[r] + k / 2 + 16 * half);
          acc[r][0] = _mm512_fmadd_ps(_mm512_permutexvar_ps(codes, table[r]), xEven, acc[r][0]);
          acc[r][1] = _mm512_fmadd_ps(_mm512_permutexvar_ps(_mm512_srli_epi32(codes, 4), table[r]), xOdd, acc[r][1]);
        }
      }
    }
  }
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

  const std::int64_t blocks = (n + kWeightBlock - 1) / kWeightBlock;
  parallelChunks(context, blocks, 1, [&](std::int64_t begin, std::int64_t end) {
    thread_local std::vector<Unit> buffer;
    buffer.resize(static_cast<std::size_t>(kWeightBlock * units));
    for (std::int64_t block = begin; block < end; ++block) {
      const std::int64_t first = block * kWeightBlock;
      const std::int64_t count = std::min(kWeightBlock, n - first);
      std::int64_t stride = 0;
      const Unit* rows = weightRows(first, count, buffer.data(), stride);
      for (std::int64_t p = 0; p < panels; ++p) {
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

// A 4-bit row dequantized to float32 in element order.
void dequantizeRowF32(const QuantizedMatrix& w, std::int64_t row, float* out) {
  const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i second = _mm512_add_epi32(first, _mm512_set1_epi32(8));
  const std::uint8_t* bytes = rowBytes(w, row);
  for (std::int64_t g0 = 0; g0 < w.groupsPerRow(); g0 += kLanes) {
    __m512 scales, biases;
    loadGroupParameters(w, row, g0, scales, biases);
    const std::int64_t groups = std::min<std::int64_t>(kLanes, w.groupsPerRow() - g0);
    for (std::int64_t g = 0; g < groups; ++g) {
      const __m512 table = groupTable(scales, biases, g);
      for (std::int64_t k = (g0 + g) * kQuantGroupSize, end = k + kQuantGroupSize; k < end; k += 32) {
        const __m512i codes = loadCodes(bytes + k / 2);
        const __m512 even = _mm512_permutexvar_ps(codes, table);
        const __m512 odd = _mm512_permutexvar_ps(_mm512_srli_epi32(codes, 4), table);
        _mm512_storeu_ps(out + k, _mm512_permutex2var_ps(even, first, odd));
        _mm512_storeu_ps(out + k + 16, _mm512_permutex2var_ps(even, second, odd));
      }
    }
  }
}

// A 4-bit row dequantized and rounded to bf16 pairs: byte j of the packed row holds exactly pair j.
void dequantizeRowBf16Pairs(const QuantizedMatrix& w, std::int64_t row, std::uint32_t* out) {
  const std::uint8_t* bytes = rowBytes(w, row);
  for (std::int64_t g0 = 0; g0 < w.groupsPerRow(); g0 += kLanes) {
    __m512 scales, biases;
    loadGroupParameters(w, row, g0, scales, biases);
    const std::int64_t groups = std::min<std::int64_t>(kLanes, w.groupsPerRow() - g0);
    for (std::int64_t g = 0; g < groups; ++g) {
      const __m256bh rounded = _mm512_cvtneps_pbh(groupTable(scales, biases, g));
      const __m512i table = _mm512_cvtepu16_epi32((__m256i)rounded);
      for (std::int64_t pair = (g0 + g) * 32, end = pair + 32; pair < end; pair += 16) {
        const __m512i codes = loadCodes(bytes + pair);
        const __m512i even = _mm512_permutexvar_epi32(codes, table);
        const __m512i odd = _mm512_permutexvar_epi32(_mm512_srli_epi32(codes, 4), table);
        _mm512_storeu_si512(out + pair, _mm512_or_si512(even, _mm512_slli_epi32(odd, 16)));
      }
    }
  }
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
  if (m <= kDecodeMaxActivations) return decodeQuantized(context, w, x, ldx, m, y, ldy);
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

#pragma GCC diagnostic pop
#pragma GCC pop_options
