#include "vlm/vision/vision_tower.hpp"

#include "vlm/ops/attention.hpp"
#include "vlm/ops/gelu.hpp"
#include "vlm/ops/layer_norm.hpp"
#include "vlm/ops/rotary.hpp"
#include "vlm/runtime/large_buffer.hpp"
#include "vlm/runtime/scratch_pool.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

namespace tavimond::vlm {
namespace {

// Working memory of one run, not zeroed: from the context's scratch pool, so that later images reuse it
// without fresh pages (their first touch is slow and would fall on one thread), else from the heap.
class WorkBuffer {
 public:
  WorkBuffer(const KernelContext& context, std::int64_t count) {
    const auto size = static_cast<std::size_t>(count);
    if (context.scratch != nullptr) {
      pooled_ = context.scratch->acquireArray<float>(size);
      data_ = pooled_.as<float>().data();
    } else {
      owned_ = std::make_unique_for_overwrite<float[]>(size);
      data_ = owned_.get();
    }
  }
  float* data() const { return data_; }

 private:
  ScratchBuffer pooled_;
  std::unique_ptr<float[]> owned_;
  float* data_ = nullptr;
};

// Sixteen floats as one value: the compiler turns its sums into the widest vector operations the build
// targets (the epilogues below are memory-bound, and one value at a time they wait on each load).
using Floats16 = float __attribute__((vector_size(64)));

// x[k] += y[k]
void addRow(float* x, const float* y, std::int64_t width) {
  std::int64_t k = 0;
  for (; k + 16 <= width; k += 16) {
    Floats16 a, b;
    std::memcpy(&a, x + k, sizeof a);
    std::memcpy(&b, y + k, sizeof b);
    a += b;
    std::memcpy(x + k, &a, sizeof a);
  }
  for (; k < width; ++k) x[k] += y[k];
}

// x[k] = x[k] + y[k] + z[k], summed in that order.
void addRows(float* x, const float* y, const float* z, std::int64_t width) {
  std::int64_t k = 0;
  for (; k + 16 <= width; k += 16) {
    Floats16 a, b, c;
    std::memcpy(&a, x + k, sizeof a);
    std::memcpy(&b, y + k, sizeof b);
    std::memcpy(&c, z + k, sizeof c);
    a = a + b + c;
    std::memcpy(x + k, &a, sizeof a);
  }
  for (; k < width; ++k) x[k] = x[k] + y[k] + z[k];
}

void forRows(const KernelContext& context, std::int64_t rows,
             const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (context.threads != nullptr) {
    context.threads->parallelFor(rows, 16, body);
  } else {
    body(0, rows);
  }
}

enum class Activation { none, geluTanh, geluErf };

// out[m][linear.out] = act(in · Wᵀ + bias); the bias and the activation applied to each finished part of
// the product while it is in the cache.
void applyLinear(const KernelContext& context, const Linear& linear, const float* in, std::int64_t rows,
                 float* out, Activation activation = Activation::none) {
  const std::int64_t width = linear.weight.rows;
  const float* bias = linear.bias.data();
  matmulBf16(context, linear.weight, in, linear.weight.cols, rows, out, width,
             [&](std::int64_t rowBegin, std::int64_t rowEnd, std::int64_t colBegin, std::int64_t colEnd) {
               for (std::int64_t r = rowBegin; r < rowEnd; ++r) {
                 float* part = out + r * width + colBegin;
                 addRow(part, bias + colBegin, colEnd - colBegin);
                 if (activation == Activation::geluTanh) ops::geluTanh(part, colEnd - colBegin);
                 if (activation == Activation::geluErf) ops::geluErf(part, colEnd - colBegin);
               }
             });
}

// x += in · Wᵀ + bias, through `product` ([rows][linear.out]), each finished part added while in cache.
void addLinear(const KernelContext& context, const Linear& linear, const float* in, std::int64_t rows,
               float* product, float* x) {
  const std::int64_t width = linear.weight.rows;
  const float* bias = linear.bias.data();
  matmulBf16(context, linear.weight, in, linear.weight.cols, rows, product, width,
             [&](std::int64_t rowBegin, std::int64_t rowEnd, std::int64_t colBegin, std::int64_t colEnd) {
               for (std::int64_t r = rowBegin; r < rowEnd; ++r)
                 addRows(x + r * width + colBegin, product + r * width + colBegin, bias + colBegin,
                         colEnd - colBegin);
             });
}

void applyLayerNorm(const KernelContext& context, const LayerNormWeights& norm, float eps, const float* in,
                    std::int64_t rows, std::int64_t width, float* out) {
  forRows(context, rows, [&](std::int64_t begin, std::int64_t end) {
    ops::layerNorm(in + begin * width, width, end - begin, width, norm.weight.data(), norm.bias.data(), eps,
                   out + begin * width, width);
  });
}

// The patch (row, column) of every patch row, in merge-block order.
std::vector<std::pair<std::int64_t, std::int64_t>> patchCoordinates(const PatchGrid& grid, std::int64_t m) {
  std::vector<std::pair<std::int64_t, std::int64_t>> coordinates;
  coordinates.reserve(static_cast<std::size_t>(grid.h * grid.w));
  for (std::int64_t bh = 0; bh < grid.h / m; ++bh)
    for (std::int64_t bw = 0; bw < grid.w / m; ++bw)
      for (std::int64_t mh = 0; mh < m; ++mh)
        for (std::int64_t mw = 0; mw < m; ++mw) coordinates.emplace_back(bh * m + mh, bw * m + mw);
  return coordinates;
}

// linspace(0, side − 1, count) in float32, as the reference computes it.
std::vector<float> alignedCorners(std::int64_t side, std::int64_t count) {
  std::vector<float> u(static_cast<std::size_t>(count), 0.0f);
  if (count == 1) return u;
  const float step = static_cast<float>(side - 1) / static_cast<float>(count - 1);
  for (std::int64_t i = 0; i < count; ++i) u[static_cast<std::size_t>(i)] = static_cast<float>(i) * step;
  u.back() = static_cast<float>(side - 1);
  return u;
}

// out[row] += the position embedding of patch row `row`, for every patch row, on the context's threads.
void addInterpolatedPositions(const KernelContext& context, const std::vector<float>& table,
                              std::int64_t side, std::int64_t width, const PatchGrid& grid,
                              std::int64_t mergeSize, float* out) {
  const auto rowsU = alignedCorners(side, grid.h);
  const auto colsU = alignedCorners(side, grid.w);
  const auto coordinates = patchCoordinates(grid, mergeSize);
  forRows(context, static_cast<std::int64_t>(coordinates.size()), [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t row = begin; row < end; ++row) {
      const auto [r, c] = coordinates[static_cast<std::size_t>(row)];
      const float u = rowsU[static_cast<std::size_t>(r)];
      const float v = colsU[static_cast<std::size_t>(c)];
      const auto i0 = static_cast<std::int64_t>(std::floor(u));
      const auto j0 = static_cast<std::int64_t>(std::floor(v));
      const std::int64_t i1 = std::min(i0 + 1, side - 1);
      const std::int64_t j1 = std::min(j0 + 1, side - 1);
      const float di = u - static_cast<float>(i0);
      const float dj = v - static_cast<float>(j0);
      const float w00 = (1 - di) * (1 - dj), w01 = (1 - di) * dj, w10 = di * (1 - dj), w11 = di * dj;
      const float* p00 = table.data() + (i0 * side + j0) * width;
      const float* p01 = table.data() + (i0 * side + j1) * width;
      const float* p10 = table.data() + (i1 * side + j0) * width;
      const float* p11 = table.data() + (i1 * side + j1) * width;
      float* o = out + row * width;
      for (std::int64_t k = 0; k < width; ++k)
        o[k] += w00 * p00[k] + w01 * p01[k] + w10 * p10[k] + w11 * p11[k];
    }
  });
}

// Rotary angles of the vision tower's attention, [patches][headDim / 2] each: the first half of each
// pair index follows the patch row, the second its column.
struct RotaryTables {
  std::vector<float> cos;
  std::vector<float> sin;
};

RotaryTables rotaryTables(const PatchGrid& grid, std::int64_t mergeSize, std::int64_t headDim) {
  const std::int64_t n = grid.h * grid.w;
  const std::int64_t half = headDim / 2;
  const std::int64_t quarter = headDim / 4;
  RotaryTables tables{std::vector<float>(static_cast<std::size_t>(n * half)),
                      std::vector<float>(static_cast<std::size_t>(n * half))};
  std::vector<float> omega(static_cast<std::size_t>(quarter));
  for (std::int64_t k = 0; k < quarter; ++k)
    omega[static_cast<std::size_t>(k)] =
        static_cast<float>(1.0 / std::pow(10000.0, static_cast<double>(k) / static_cast<double>(quarter)));
  std::int64_t row = 0;
  for (const auto& [r, col] : patchCoordinates(grid, mergeSize)) {
    for (std::int64_t k = 0; k < quarter; ++k) {
      const float rowAngle = static_cast<float>(r) * omega[static_cast<std::size_t>(k)];
      const float colAngle = static_cast<float>(col) * omega[static_cast<std::size_t>(k)];
      const auto at = static_cast<std::size_t>(row * half + k);
      tables.cos[at] = std::cos(rowAngle);
      tables.sin[at] = std::sin(rowAngle);
      tables.cos[at + static_cast<std::size_t>(quarter)] = std::cos(colAngle);
      tables.sin[at + static_cast<std::size_t>(quarter)] = std::sin(colAngle);
    }
    ++row;
  }
  return tables;
}

// The work rows of one block: `normed` and `attended` are [patches][hidden]; `wide` holds the
// query/key/value rows and, later, the MLP's inner rows, which are never alive at once.
struct BlockBuffers {
  float* normed;
  float* attended;
  float* wide;
};

// One transformer block over the hidden rows `x` ([patches][hidden]), in place.
void runBlock(const KernelContext& context, const VisionConfig& c, const VisionBlockWeights& w,
              const RotaryTables& rope, std::int64_t n, float* x, const BlockBuffers& buffers) {
  const std::int64_t hidden = c.hidden;
  const std::int64_t headDim = c.headDim();
  const std::int64_t half = headDim / 2;
  float* normed = buffers.normed;
  float* attended = buffers.attended;
  float* qkv = buffers.wide;
  float* inner = buffers.wide;
  const ops::AttentionShape shape{c.heads, c.heads, headDim};
  const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));

  applyLayerNorm(context, w.norm1, c.layerNormEps, x, n, hidden, normed);
  matmulBf16(context, w.qkv.weight, normed, hidden, n, qkv, 3 * hidden,
             [&](std::int64_t rowBegin, std::int64_t rowEnd, std::int64_t colBegin, std::int64_t colEnd) {
               for (std::int64_t r = rowBegin; r < rowEnd; ++r)
                 addRow(qkv + r * 3 * hidden + colBegin, w.qkv.bias.data() + colBegin, colEnd - colBegin);
             });
  // The rotation pairs values half a head apart, across the parts the epilogue sees: a pass of its own.
  forRows(context, n, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      float* q = qkv + r * 3 * hidden;
      const float* cosRow = rope.cos.data() + r * half;
      const float* sinRow = rope.sin.data() + r * half;
      ops::applyRotary(q, c.heads, headDim, headDim, cosRow, sinRow);
      ops::applyRotary(q + hidden, c.heads, headDim, headDim, cosRow, sinRow);
    }
  });
  // One row of scores per query at a time: the full patches × patches matrix is never held.
  const ops::KeyValueView kv{qkv + hidden, qkv + 2 * hidden, 3 * hidden, headDim};
  // `normed` is free until the projection: n · hidden floats hold the keys and values in bf16.
  ops::attentionBf16(context, shape, ops::AttentionMask::none, scale, qkv, 3 * hidden, n, kv, n, attended,
                     hidden,
                     {reinterpret_cast<std::uint32_t*>(normed), static_cast<std::size_t>(n * hidden)});
  addLinear(context, w.proj, attended, n, normed, x);

  applyLayerNorm(context, w.norm2, c.layerNormEps, x, n, hidden, normed);
  applyLinear(context, w.fc1, normed, n, inner, Activation::geluTanh);
  addLinear(context, w.fc2, inner, n, attended, x);
}

}  // namespace

std::vector<float> interpolatedPositions(const std::vector<float>& table, std::int64_t side,
                                         std::int64_t width, const PatchGrid& grid, std::int64_t mergeSize) {
  std::vector<float> out(static_cast<std::size_t>(grid.h * grid.w * width));
  addInterpolatedPositions(KernelContext{}, table, side, width, grid, mergeSize, out.data());
  return out;
}

VisionTower::VisionTower(const ModelWeights& weights, VisionConfig config)
    : config_(std::move(config)), weights_(VisionWeights::bind(weights, config_)) {}

VisionFeatures VisionTower::run(const KernelContext& context, const float* patches, const PatchGrid& grid,
                                VisionTrace* trace) const {
  const VisionConfig& c = config_;
  const std::int64_t m = c.mergeSize;
  if (grid.t != 1 || grid.h <= 0 || grid.w <= 0 || grid.h % m != 0 || grid.w % m != 0 || patches == nullptr)
    throw std::invalid_argument("vision tower: the patch grid is not whole merge blocks of one frame");
  const std::int64_t n = grid.h * grid.w;
  const std::int64_t hidden = c.hidden;
  const std::int64_t headDim = c.headDim();
  const std::int64_t tokens = n / (m * m);
  const std::int64_t merged = c.mergedWidth();

  const WorkBuffer xBuffer(context, n * hidden);
  float* x = xBuffer.data();
  matmulBf16(context, weights_.patchWeight, patches, c.patchWidth(), n, x, hidden,
             [&](std::int64_t rowBegin, std::int64_t rowEnd, std::int64_t colBegin, std::int64_t colEnd) {
               for (std::int64_t r = rowBegin; r < rowEnd; ++r)
                 addRow(x + r * hidden + colBegin, weights_.patchBias.data() + colBegin, colEnd - colBegin);
             });
  if (trace != nullptr) {
    trace->patchEmbedding.assign(x, x + n * hidden);
    trace->positionEmbedding =
        interpolatedPositions(weights_.positionTable, c.positionSide(), hidden, grid, m);
  }
  addInterpolatedPositions(context, weights_.positionTable, c.positionSide(), hidden, grid, m, x);

  const RotaryTables rope = rotaryTables(grid, m, headDim);
  if (trace != nullptr) {
    trace->ropeCos = rope.cos;
    trace->ropeSin = rope.sin;
  }

  VisionFeatures features;
  features.rows = tokens;
  features.width = c.outHidden;
  features.deepstack.resize(c.deepstackIndexes.size());

  // Four [patches][hidden]-sized buffers in all: the query/key/value rows and the MLP's inner rows are
  // never alive at once and share `wide`; a linear's product goes to whichever buffer is free by then.
  const WorkBuffer normedBuffer(context, n * hidden), attendedBuffer(context, n * hidden),
      wideBuffer(context, n * std::max(3 * hidden, c.intermediate));
  float* normed = normedBuffer.data();
  float* attended = attendedBuffer.data();
  float* wide = wideBuffer.data();

  // `wide` holds the merged rows too: tokens x merged is patches x hidden.
  const auto merge = [&](const PatchMergerWeights& w, const float* in, std::vector<float>& out) {
    applyLinear(context, w.fc1, in, tokens, wide, Activation::geluErf);
    // Fresh heap memory on a first image: its pages mapped in one call, not a fault each as it is cleared.
    const auto count = static_cast<std::size_t>(tokens * c.outHidden);
    out.reserve(count);
    mapForWriting(out.data(), count * sizeof(float));
    out.resize(count);
    applyLinear(context, w.fc2, wide, tokens, out.data());
  };
  for (std::int64_t b = 0; b < c.depth; ++b) {
    runBlock(context, c, weights_.blocks[static_cast<std::size_t>(b)], rope, n, x, {normed, attended, wide});
    if (trace != nullptr) trace->blocks.emplace_back(x, x + n * hidden);

    for (std::size_t j = 0; j < c.deepstackIndexes.size(); ++j) {
      if (c.deepstackIndexes[j] != b) continue;
      // The four patches of a block are consecutive rows, so [patches][hidden] is already [tokens][merged].
      const PatchMergerWeights& mw = weights_.deepstackMergers[j];
      applyLayerNorm(context, mw.norm, c.layerNormEps, x, tokens, merged, normed);
      merge(mw, normed, features.deepstack[j]);
    }
  }
  applyLayerNorm(context, weights_.merger.norm, c.layerNormEps, x, n, hidden, normed);
  merge(weights_.merger, normed, features.embeddings);
  return features;
}

}  // namespace tavimond::vlm
