// AVX-512 VNNI product of 4-bit weights with many activation rows (prefill). Activations are rounded to
// int8 per group of 64 (step = max|x| / 127), weight codes are used as they are (unsigned 0..15), and
// each group's products are summed exactly in int32 by byte dot products, four per lane:
//   y = Σ_g step_g · (scale_g · Σ_k q_k · xq_k + bias_g · Σ_k xq_k).
// The weights are expanded a block at a time into panels of 32 rows that the micro-kernel loads
// directly: per quad of columns, one code byte for each of the 4 columns of each of the 32 rows.

#include "vlm/kernels/avx512_common.hpp"
#include "vlm/kernels/backends.hpp"
#include "vlm/weights/bf16.hpp"

#include <immintrin.h>

#include <algorithm>
#include <span>
#include <vector>

TAVIMOND_AVX512_BEGIN

namespace tavimond::vlm::kernels {
namespace {

using namespace avx512;

constexpr std::int64_t kPanelRows = 32;                       // weight rows per panel: two vectors of lanes
constexpr std::int64_t kQuadsPerGroup = kQuantGroupSize / 4;  // byte dot products per lane per group
constexpr int kTileRows = 12;                                 // activation rows per micro-kernel call
constexpr std::int64_t kMaxBlockPanels = 4;                   // panels expanded at a time by one thread...
constexpr std::int64_t kWeightBlockBytes = 384 << 10;         // ...as long as they fit in this share of L2
constexpr std::int64_t kMinRowTilesPerTask = 8;               // activation tiles a task covers at least

// Activation rows rounded per group, packed per tile of kTileRows rows: per quad of columns one 32-bit word
// of 4 int8 values for each row, values[tile][quad][row]; per group each row's step and the sum of its
// rounded values, steps[tile][group][row] and sums[tile][group][row].
struct Int8Activations {
  std::int32_t* values;
  float* steps;
  float* sums;
  std::int64_t quads;   // per row
  std::int64_t groups;  // per row

  std::int64_t tileWords() const { return quads * kTileRows; }
  std::int64_t tileGroups() const { return groups * kTileRows; }
};

void quantizeRow(const float* x, const Int8Activations& out, std::int64_t row) {
  const std::int64_t tile = row / kTileRows, lane = row % kTileRows;
  std::int32_t* values = out.values + tile * out.tileWords() + lane;
  float* steps = out.steps + tile * out.tileGroups() + lane;
  float* sums = out.sums + tile * out.tileGroups() + lane;
  for (std::int64_t g = 0; g < out.groups; ++g) {
    __m512i rounded[4];
    const Int8Group group = roundGroupToInt8(x + g * kQuantGroupSize, rounded);
    for (int v = 0; v < 4; ++v) {
      alignas(16) std::int32_t packed[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(packed), _mm512_cvtepi32_epi8(rounded[v]));
      for (int q = 0; q < 4; ++q) values[(g * kQuadsPerGroup + 4 * v + q) * kTileRows] = packed[q];
    }
    steps[g * kTileRows] = group.step;
    sums[g * kTileRows] = group.roundedSum;
  }
}

void zeroRow(const Int8Activations& out, std::int64_t row) {
  const std::int64_t tile = row / kTileRows, lane = row % kTileRows;
  for (std::int64_t u = 0; u < out.quads; ++u) out.values[tile * out.tileWords() + u * kTileRows + lane] = 0;
  for (std::int64_t g = 0; g < out.groups; ++g) {
    out.steps[tile * out.tileGroups() + g * kTileRows + lane] = 0.0f;
    out.sums[tile * out.tileGroups() + g * kTileRows + lane] = 0.0f;
  }
}

// ---------------------------------------------------------------------------------------------------
// Weight panels. A panel of 32 rows holds codes[quad][row][4] (one byte per code) followed by, per group,
// the 32 scales and then the 32 biases as floats. Rows past the matrix are zero and add nothing.

std::int64_t panelCodeBytes(std::int64_t cols) { return kPanelRows * cols; }
std::int64_t panelBytes(std::int64_t cols) {
  return panelCodeBytes(cols) +
         cols / kQuantGroupSize * 2 * kPanelRows * static_cast<std::int64_t>(sizeof(float));
}

// The 4 nibbles in the low 16 bits of each lane, one per byte (lowest nibble in the lowest byte): the
// codes of 4 consecutive columns in column order.
__m512i nibblesToBytes(__m512i words) {
  const __m512i pairs =
      _mm512_and_si512(_mm512_or_si512(words, _mm512_slli_epi32(words, 8)), _mm512_set1_epi32(0x00ff00ff));
  return _mm512_and_si512(_mm512_or_si512(pairs, _mm512_slli_epi32(pairs, 4)), _mm512_set1_epi32(0x0f0f0f0f));
}

// Expands rows [first, first + rows) (rows <= 32) into a panel. The rows are contiguous in memory and read
// in order, as one stream the prefetcher follows; each group of each row is first stored in the panel as
// 16 words, one per quad of columns, then each group's halves are transposed into place.
void expandPanel(const QuantizedMatrix& w, std::int64_t first, std::int64_t rows, std::uint8_t* panel) {
  const std::int64_t groups = w.groupsPerRow();
  constexpr std::int64_t kGroupBytes = kQuadsPerGroup * kPanelRows * 4;
  // Row 16·h + r of group g waits where quad r of half h will go: each half is transposed in place.
  const auto slot = [&](std::int64_t g, std::int64_t row) {
    return panel + g * kGroupBytes + (row % 16) * 128 + row / 16 * 64;
  };
  for (std::int64_t row = 0; row < kPanelRows; ++row) {
    const std::uint8_t* bytes = row < rows ? rowBytes(w, first + row) : nullptr;
    for (std::int64_t g = 0; g < groups; ++g) {
      // Each 16-bit word of a row's packed bytes holds the 4 codes of one quad of columns.
      const __m512i words =
          bytes != nullptr
              ? _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + g * 32)))
              : _mm512_setzero_si512();
      _mm512_store_si512(slot(g, row), words);
    }
  }
  for (std::int64_t g = 0; g < groups; ++g) {
    for (std::int64_t half = 0; half < 2; ++half) {
      __m512i v[16];
      for (std::int64_t r = 0; r < 16; ++r) v[r] = _mm512_load_si512(slot(g, 16 * half + r));
      transpose16(v);
      for (std::int64_t u = 0; u < kQuadsPerGroup; ++u)
        _mm512_store_si512(panel + g * kGroupBytes + (u * kPanelRows + 16 * half) * 4, nibblesToBytes(v[u]));
    }
  }
  auto* params = reinterpret_cast<float*>(panel + panelCodeBytes(w.cols));
  for (std::int64_t r = 0; r < kPanelRows; ++r)
    for (std::int64_t g = 0; g < groups; ++g) {
      const bool inside = r < rows;
      params[g * 2 * kPanelRows + r] = inside ? bf16ToFloat(w.scales[(first + r) * groups + g]) : 0.0f;
      params[g * 2 * kPanelRows + kPanelRows + r] =
          inside ? bf16ToFloat(w.biases[(first + r) * groups + g]) : 0.0f;
    }
}

// ---------------------------------------------------------------------------------------------------
// Micro-kernel: y[i][0..32) for the 12 activation rows of a tile and one weight panel. Each group's int32
// dot products live in 24 registers; the float sums across groups live in a small buffer in L1.
//
// A group's quad loop is written in assembly, whole: with 24 accumulators tied to VPDPBUSD's destination,
// GCC 12 copies and spills them between the instructions. Per quad of columns the two code vectors of
// the panel are loaded once, and each row's 4 activation bytes are broadcast into a register once and
// serve both halves, as the signed operand (a broadcast from memory in every instruction reads them
// twice and ran slower).

// clang-format off
#define TAVIMOND_DOT_ZERO(i) "vpxord %[l" #i "], %[l" #i "], %[l" #i "]\n\t" \
                             "vpxord %[h" #i "], %[h" #i "], %[h" #i "]\n\t"
#define TAVIMOND_DOT_ROW(i, b) "vpbroadcastd " #i "*4(%[x]), %%" #b "\n\t"   \
                               "vpdpbusd %%" #b ", %%zmm30, %[l" #i "]\n\t"  \
                               "vpdpbusd %%" #b ", %%zmm31, %[h" #i "]\n\t"
#define TAVIMOND_DOT_ACC(i) [l##i] "=&v"(dot[i][0]), [h##i] "=&v"(dot[i][1])
// clang-format on

// dot[i][half] = Σ over the group's 16 quads of codes (unsigned) · activation bytes of row i (signed),
// 4 per lane, for the 12 rows and both halves of the panel. `codes` is the group's first quad in the
// panel, `words` its first quad in the activation tile.
inline void dotGroup(const std::uint8_t* codes, const std::int32_t* words, __m512i (&dot)[kTileRows][2]) {
  std::int64_t left = kQuadsPerGroup;
  // clang-format off
  asm(TAVIMOND_DOT_ZERO(0) TAVIMOND_DOT_ZERO(1) TAVIMOND_DOT_ZERO(2) TAVIMOND_DOT_ZERO(3)
      TAVIMOND_DOT_ZERO(4) TAVIMOND_DOT_ZERO(5) TAVIMOND_DOT_ZERO(6) TAVIMOND_DOT_ZERO(7)
      TAVIMOND_DOT_ZERO(8) TAVIMOND_DOT_ZERO(9) TAVIMOND_DOT_ZERO(10) TAVIMOND_DOT_ZERO(11)
      "1:\n\t"
      "vmovdqa64 (%[c]), %%zmm30\n\t"
      "vmovdqa64 64(%[c]), %%zmm31\n\t"
      TAVIMOND_DOT_ROW(0, zmm28) TAVIMOND_DOT_ROW(1, zmm29) TAVIMOND_DOT_ROW(2, zmm28)
      TAVIMOND_DOT_ROW(3, zmm29) TAVIMOND_DOT_ROW(4, zmm28) TAVIMOND_DOT_ROW(5, zmm29)
      TAVIMOND_DOT_ROW(6, zmm28) TAVIMOND_DOT_ROW(7, zmm29) TAVIMOND_DOT_ROW(8, zmm28)
      TAVIMOND_DOT_ROW(9, zmm29) TAVIMOND_DOT_ROW(10, zmm28) TAVIMOND_DOT_ROW(11, zmm29)
      "add $128, %[c]\n\t"
      "add $48, %[x]\n\t"
      "dec %[left]\n\t"
      "jnz 1b\n\t"
      : TAVIMOND_DOT_ACC(0), TAVIMOND_DOT_ACC(1), TAVIMOND_DOT_ACC(2), TAVIMOND_DOT_ACC(3),
        TAVIMOND_DOT_ACC(4), TAVIMOND_DOT_ACC(5), TAVIMOND_DOT_ACC(6), TAVIMOND_DOT_ACC(7),
        TAVIMOND_DOT_ACC(8), TAVIMOND_DOT_ACC(9), TAVIMOND_DOT_ACC(10), TAVIMOND_DOT_ACC(11),
        [c] "+r"(codes), [x] "+r"(words), [left] "+r"(left)
      :
      : "xmm28", "xmm29", "xmm30", "xmm31", "cc", "memory");
  // clang-format on
}

static_assert(kTileRows == 12 && kQuadsPerGroup == 16 && kPanelRows == 32,
              "the assembly above names 12 rows and steps 128 code bytes and 48 activation bytes a quad");

#undef TAVIMOND_DOT_ACC
#undef TAVIMOND_DOT_ROW
#undef TAVIMOND_DOT_ZERO

// Stores the first `rows` rows of the result, the lanes in `lanes` of each; with `accumulate` adds them to
// what y holds.
void tile(const std::uint8_t* panel, const Int8Activations& x, std::int64_t tileIndex, float* y,
          std::int64_t ldy, std::int64_t rows, __mmask32 lanes, bool accumulate) {
  const std::int64_t groups = x.groups;
  const auto* params = reinterpret_cast<const float*>(panel + panelCodeBytes(x.quads * 4));
  const std::int32_t* words = x.values + tileIndex * x.tileWords();
  const float* steps = x.steps + tileIndex * x.tileGroups();
  const float* sums = x.sums + tileIndex * x.tileGroups();
  alignas(64) float total[kTileRows][kPanelRows] = {};
  for (std::int64_t g = 0; g < groups; ++g) {
    __m512i dot[kTileRows][2];
    dotGroup(panel + g * kQuadsPerGroup * kPanelRows * 4, words + g * kQuadsPerGroup * kTileRows, dot);
    const float* scales = params + g * 2 * kPanelRows;
    const float* biases = scales + kPanelRows;
#pragma GCC unroll 12
    for (int i = 0; i < kTileRows; ++i) {
      const __m512 step = _mm512_set1_ps(steps[g * kTileRows + i]);
      const __m512 sum = _mm512_set1_ps(sums[g * kTileRows + i]);
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        __m512 t = _mm512_load_ps(total[i] + 16 * h);
        t = _mm512_fmadd_ps(_mm512_load_ps(biases + 16 * h), sum, t);
        t = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot[i][h]),
                            _mm512_mul_ps(_mm512_load_ps(scales + 16 * h), step), t);
        _mm512_store_ps(total[i] + 16 * h, t);
      }
    }
  }
  for (std::int64_t i = 0; i < rows; ++i) {
    for (int h = 0; h < 2; ++h) {
      const auto mask = static_cast<__mmask16>(lanes >> (16 * h));
      float* out = y + i * ldy + 16 * h;
      __m512 sum = _mm512_load_ps(total[i] + 16 * h);
      if (accumulate) sum = _mm512_add_ps(_mm512_maskz_loadu_ps(mask, out), sum);
      _mm512_mask_storeu_ps(out, mask, sum);
    }
  }
}

struct alignas(64) CacheLine {
  std::uint8_t bytes[64];
};

// This thread's buffer for a block of expanded panels, kept between calls (one per thread for every kind
// of product).
std::uint8_t* threadBlock(std::int64_t bytes) {
  thread_local std::vector<CacheLine> block;
  block.resize(static_cast<std::size_t>((bytes + 63) / 64));
  return reinterpret_cast<std::uint8_t*>(block.data());
}

}  // namespace

namespace {

// The activation rows rounded once for every product that shares them.
class RoundedActivations {
 public:
  RoundedActivations(const KernelContext& context, const float* x, std::int64_t ldx, std::int64_t m,
                     std::int64_t cols)
      : rowTiles_((m + kTileRows - 1) / kTileRows),
        buffer_(context,
                static_cast<std::size_t>(rowTiles_ * kTileRows * (cols + 2 * (cols / kQuantGroupSize) * 4))) {
    const std::int64_t groups = cols / kQuantGroupSize;
    auto* floats = reinterpret_cast<float*>(buffer_.as<std::uint8_t>() + rowTiles_ * kTileRows * cols);
    values_ = {buffer_.as<std::int32_t>(), floats, floats + rowTiles_ * kTileRows * groups, cols / 4, groups};
    parallelChunks(context, rowTiles_, 1, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin * kTileRows; i < end * kTileRows; ++i) {
        if (i < m) {
          quantizeRow(x + i * ldx, values_, i);
        } else {
          zeroRow(values_, i);  // the last tile's rows past m are multiplied but not stored
        }
      }
    });
  }
  const Int8Activations& values() const { return values_; }
  std::int64_t rowTiles() const { return rowTiles_; }

 private:
  std::int64_t rowTiles_;
  TempBuffer buffer_;
  Int8Activations values_{};
};

// How one product splits into tasks of (weight block, run of activation tiles).
struct ProductTasks {
  std::int64_t blockRows, blocks, runs, tilesPerRun;
  std::int64_t count() const { return blocks * runs; }
};

ProductTasks productTasks(const KernelContext& context, const QuantizedMatrix& w, std::int64_t rowTiles,
                          std::int64_t blocksOfAllOutputs) {
  const std::int64_t blockPanels =
      std::clamp<std::int64_t>(kWeightBlockBytes / panelBytes(w.cols), 1, kMaxBlockPanels);
  ProductTasks tasks{};
  tasks.blockRows = blockPanels * kPanelRows;
  tasks.blocks = (w.rows + tasks.blockRows - 1) / tasks.blockRows;
  tasks.runs = runsPerBlock(context, blocksOfAllOutputs, rowTiles, kMinRowTilesPerTask);
  tasks.tilesPerRun = (rowTiles + tasks.runs - 1) / tasks.runs;
  return tasks;
}

std::int64_t weightBlocks(const QuantizedMatrix& w) {
  const std::int64_t blockPanels =
      std::clamp<std::int64_t>(kWeightBlockBytes / panelBytes(w.cols), 1, kMaxBlockPanels);
  return (w.rows + blockPanels * kPanelRows - 1) / (blockPanels * kPanelRows);
}

// Rows [first, first + rows) of w expanded into consecutive panels from `panels`; returns the panel count.
std::int64_t expandBlock(const QuantizedMatrix& w, std::int64_t first, std::int64_t rows,
                         std::uint8_t* panels) {
  const std::int64_t onePanel = panelBytes(w.cols);
  const std::int64_t count = (rows + kPanelRows - 1) / kPanelRows;
  for (std::int64_t p = 0; p < count; ++p)
    expandPanel(w, first + p * kPanelRows, std::min(kPanelRows, rows - p * kPanelRows),
                panels + p * onePanel);
  return count;
}

// The output lanes of a panel with `left` rows from its first on (all 32 when it is full).
__mmask32 panelLanes(std::int64_t left) {
  return left >= kPanelRows ? ~__mmask32{0} : static_cast<__mmask32>((1u << left) - 1);
}

// Task `task` of `tasks` for one output: its block of weights expanded into `panels`, then multiplied with
// every activation tile of its run.
void runProductTask(const QuantizedOutput& output, const RoundedActivations& xq, std::int64_t m,
                    const ProductTasks& tasks, std::int64_t task, std::uint8_t* panels) {
  const QuantizedMatrix& w = *output.w;
  const std::int64_t onePanel = panelBytes(w.cols);
  const std::int64_t first = task / tasks.runs * tasks.blockRows;
  const std::int64_t rows = std::min(tasks.blockRows, w.rows - first);
  const std::int64_t count = expandBlock(w, first, rows, panels);
  const std::int64_t firstTile = task % tasks.runs * tasks.tilesPerRun;
  for (std::int64_t t = firstTile; t < std::min(xq.rowTiles(), firstTile + tasks.tilesPerRun); ++t) {
    const std::int64_t row = t * kTileRows;
    const std::int64_t tileRows = std::min<std::int64_t>(kTileRows, m - row);
    for (std::int64_t p = 0; p < count; ++p) {
      tile(panels + p * onePanel, xq.values(), t, output.y + row * output.ldy + first + p * kPanelRows,
           output.ldy, tileRows, panelLanes(rows - p * kPanelRows), output.accumulate);
    }
  }
}

}  // namespace

void avx512Int8QuantizedMany(const KernelContext& context, std::span<const QuantizedOutput> outputs,
                             const float* x, std::int64_t ldx, std::int64_t m) {
  std::int64_t allBlocks = 0;
  for (const auto& output : outputs) allBlocks += weightBlocks(*output.w);
  if (allBlocks == 0) return;
  const std::int64_t cols = outputs.front().w->cols;
  const RoundedActivations xq(context, x, ldx, m, cols);

  // Tasks are (output, weight block, run of activation tiles), all outputs in one parallel loop. A block
  // stays in L2 while the tiles of its run stream past it, each tile staying in L1 across the block's
  // panels.
  std::vector<ProductTasks> tasks;
  std::int64_t total = 0;
  for (const auto& output : outputs) {
    tasks.push_back(productTasks(context, *output.w, xq.rowTiles(), allBlocks));
    total += tasks.back().count();
  }
  // Every output has the same columns, so the same block of panels.
  const std::int64_t blockBytes = tasks.front().blockRows / kPanelRows * panelBytes(cols);
  parallelChunks(context, total, 1, [&](std::int64_t begin, std::int64_t end) {
    std::uint8_t* block = threadBlock(blockBytes);
    for (std::int64_t task = begin; task < end; ++task) {
      std::int64_t local = task;
      std::size_t o = 0;
      while (local >= tasks[o].count()) local -= tasks[o++].count();
      runProductTask(outputs[o], xq, m, tasks[o], local, block);
    }
  });
}

void avx512Int8QuantizedCombined(const KernelContext& context, const QuantizedMatrix& first,
                                 const QuantizedMatrix& second, RowCombine combine, const float* x,
                                 std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy) {
  const RoundedActivations xq(context, x, ldx, m, first.cols);
  // A block holds the same rows of both matrices, in the room of a product's block.
  const std::int64_t onePanel = panelBytes(first.cols);
  const std::int64_t pairs =
      std::clamp<std::int64_t>(kWeightBlockBytes / (2 * onePanel), 1, kMaxBlockPanels / 2);
  const std::int64_t blockRows = pairs * kPanelRows;
  const std::int64_t blocks = (first.rows + blockRows - 1) / blockRows;
  const std::int64_t runs = runsPerBlock(context, blocks, xq.rowTiles(), kMinRowTilesPerTask);
  const std::int64_t tilesPerRun = (xq.rowTiles() + runs - 1) / runs;
  parallelChunks(context, blocks * runs, 1, [&](std::int64_t begin, std::int64_t end) {
    std::uint8_t* block = threadBlock(2 * pairs * onePanel);
    alignas(64) float with[kTileRows][kPanelRows];
    for (std::int64_t task = begin; task < end; ++task) {
      const std::int64_t firstRow = task / runs * blockRows;
      const std::int64_t rows = std::min(blockRows, first.rows - firstRow);
      const std::int64_t count = expandBlock(first, firstRow, rows, block);
      expandBlock(second, firstRow, rows, block + pairs * onePanel);
      const std::int64_t firstTile = task % runs * tilesPerRun;
      for (std::int64_t t = firstTile; t < std::min(xq.rowTiles(), firstTile + tilesPerRun); ++t) {
        const std::int64_t row = t * kTileRows;
        const std::int64_t tileRows = std::min<std::int64_t>(kTileRows, m - row);
        for (std::int64_t p = 0; p < count; ++p) {
          const std::int64_t valid = std::min(kPanelRows, rows - p * kPanelRows);
          const __mmask32 lanes = panelLanes(valid);
          float* out = y + row * ldy + firstRow + p * kPanelRows;
          tile(block + p * onePanel, xq.values(), t, out, ldy, tileRows, lanes, false);
          tile(block + (pairs + p) * onePanel, xq.values(), t, with[0], kPanelRows, tileRows, lanes, false);
          for (std::int64_t i = 0; i < tileRows; ++i) combine(out + i * ldy, with[i], valid);
        }
      }
    }
  });
}

void avx512Int8Quantized(const KernelContext& context, const QuantizedMatrix& w, const float* x,
                         std::int64_t ldx, std::int64_t m, float* y, std::int64_t ldy) {
  const QuantizedOutput output{&w, y, ldy};
  avx512Int8QuantizedMany(context, {&output, 1}, x, ldx, m);
}

}  // namespace tavimond::vlm::kernels

TAVIMOND_AVX512_END
