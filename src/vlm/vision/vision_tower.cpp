#include "vlm/vision/vision_tower.hpp"

#include "vlm/ops/attention.hpp"
#include "vlm/ops/gelu.hpp"
#include "vlm/ops/layer_norm.hpp"
#include "vlm/ops/rotary.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <cmath>
#include <functional>
#include <stdexcept>

namespace tavimond::vlm {
namespace {

void forRows(const KernelContext& context, std::int64_t rows, const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (context.threads != nullptr) {
    context.threads->parallelFor(rows, 16, body);
  } else {
    body(0, rows);
  }
}

// out[m][linear.out] = in · Wᵀ + bias
void applyLinear(const KernelContext& context, const Linear& linear, const float* in, std::int64_t rows, float* out) {
  matmulBf16(context, linear.weight, in, linear.weight.cols, rows, out, linear.weight.rows);
  const std::int64_t width = linear.weight.rows;
  forRows(context, rows, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r)
      for (std::int64_t k = 0; k < width; ++k) out[r * width + k] += linear.bias[static_cast<std::size_t>(k)];
  });
}

void applyLayerNorm(const KernelContext& context, const LayerNormWeights& norm, float eps, const float* in,
                    std::int64_t rows, std::int64_t width, float* out) {
  forRows(context, rows, [&](std::int64_t begin, std::int64_t end) {
    ops::layerNorm(in + begin * width, width, end - begin, width, norm.weight.data(), norm.bias.data(), eps,
                   out + begin * width, width);
  });
}

void applyGelu(const KernelContext& context, float* x, std::int64_t rows, std::int64_t width, bool tanhForm) {
  forRows(context, rows, [&](std::int64_t begin, std::int64_t end) {
    if (tanhForm) {
      ops::geluTanh(x + begin * width, (end - begin) * width);
    } else {
      ops::geluErf(x + begin * width, (end - begin) * width);
    }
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

}  // namespace

std::vector<float> interpolatedPositions(const std::vector<float>& table, std::int64_t side, std::int64_t width,
                                         const PatchGrid& grid, std::int64_t mergeSize) {
  const auto rowsU = alignedCorners(side, grid.h);
  const auto colsU = alignedCorners(side, grid.w);
  std::vector<float> out(static_cast<std::size_t>(grid.h * grid.w * width));
  std::int64_t row = 0;
  for (const auto& [r, c] : patchCoordinates(grid, mergeSize)) {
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
    float* o = out.data() + row * width;
    for (std::int64_t k = 0; k < width; ++k) o[k] = w00 * p00[k] + w01 * p01[k] + w10 * p10[k] + w11 * p11[k];
    ++row;
  }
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

  std::vector<float> x(static_cast<std::size_t>(n * hidden));
  matmulBf16(context, weights_.patchWeight, patches, c.patchWidth(), n, x.data(), hidden);
  const auto positions = interpolatedPositions(weights_.positionTable, c.positionSide(), hidden, grid, m);
  for (std::int64_t r = 0; r < n; ++r)
    for (std::int64_t k = 0; k < hidden; ++k) x[static_cast<std::size_t>(r * hidden + k)] += weights_.patchBias[static_cast<std::size_t>(k)];
  if (trace != nullptr) {
    trace->patchEmbedding = x;
    trace->positionEmbedding = positions;
  }
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += positions[i];

  // Rotary angles: the first half of each pair index follows the patch row, the second its column.
  const std::int64_t half = headDim / 2;
  const std::int64_t quarter = headDim / 4;
  std::vector<float> cosTable(static_cast<std::size_t>(n * half)), sinTable(cosTable.size());
  std::vector<float> omega(static_cast<std::size_t>(quarter));
  for (std::int64_t k = 0; k < quarter; ++k)
    omega[static_cast<std::size_t>(k)] =
        static_cast<float>(1.0 / std::pow(10000.0, static_cast<double>(k) / static_cast<double>(quarter)));
  std::int64_t row = 0;
  for (const auto& [r, col] : patchCoordinates(grid, m)) {
    for (std::int64_t k = 0; k < quarter; ++k) {
      const float rowAngle = static_cast<float>(r) * omega[static_cast<std::size_t>(k)];
      const float colAngle = static_cast<float>(col) * omega[static_cast<std::size_t>(k)];
      const auto at = static_cast<std::size_t>(row * half + k);
      cosTable[at] = std::cos(rowAngle);
      sinTable[at] = std::sin(rowAngle);
      cosTable[at + static_cast<std::size_t>(quarter)] = std::cos(colAngle);
      sinTable[at + static_cast<std::size_t>(quarter)] = std::sin(colAngle);
    }
    ++row;
  }
  if (trace != nullptr) {
    trace->ropeCos = cosTable;
    trace->ropeSin = sinTable;
  }

  VisionFeatures features;
  features.rows = tokens;
  features.width = c.outHidden;
  features.deepstack.resize(c.deepstackIndexes.size());

  std::vector<float> normed(static_cast<std::size_t>(n * hidden));
  std::vector<float> qkv(static_cast<std::size_t>(n * 3 * hidden));
  std::vector<float> attended(static_cast<std::size_t>(n * hidden));
  std::vector<float> projected(static_cast<std::size_t>(n * hidden));
  std::vector<float> inner(static_cast<std::size_t>(n * std::max(c.intermediate, merged)));

  const auto merge = [&](const PatchMergerWeights& w, const float* in, std::vector<float>& out) {
    std::vector<float> mergedRows(static_cast<std::size_t>(tokens * merged));
    applyLinear(context, w.fc1, in, tokens, mergedRows.data());
    applyGelu(context, mergedRows.data(), tokens, merged, false);
    out.resize(static_cast<std::size_t>(tokens * c.outHidden));
    applyLinear(context, w.fc2, mergedRows.data(), tokens, out.data());
  };

  const ops::AttentionShape shape{c.heads, c.heads, headDim};
  const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
  for (std::int64_t b = 0; b < c.depth; ++b) {
    const VisionBlockWeights& w = weights_.blocks[static_cast<std::size_t>(b)];
    applyLayerNorm(context, w.norm1, c.layerNormEps, x.data(), n, hidden, normed.data());
    applyLinear(context, w.qkv, normed.data(), n, qkv.data());
    forRows(context, n, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t r = begin; r < end; ++r) {
        float* q = qkv.data() + r * 3 * hidden;
        const float* cosRow = cosTable.data() + r * half;
        const float* sinRow = sinTable.data() + r * half;
        ops::applyRotary(q, c.heads, headDim, headDim, cosRow, sinRow);
        ops::applyRotary(q + hidden, c.heads, headDim, headDim, cosRow, sinRow);
      }
    });
    // One row of scores per query at a time: the full patches × patches matrix is never held.
    const ops::KeyValueView kv{qkv.data() + hidden, qkv.data() + 2 * hidden, 3 * hidden, headDim};
    ops::attention(context, shape, ops::AttentionMask::None, scale, qkv.data(), 3 * hidden, n, kv, n, attended.data(),
                   hidden);
    applyLinear(context, w.proj, attended.data(), n, projected.data());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += projected[i];

    applyLayerNorm(context, w.norm2, c.layerNormEps, x.data(), n, hidden, normed.data());
    applyLinear(context, w.fc1, normed.data(), n, inner.data());
    applyGelu(context, inner.data(), n, c.intermediate, true);
    applyLinear(context, w.fc2, inner.data(), n, projected.data());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += projected[i];
    if (trace != nullptr) trace->blocks.push_back(x);

    for (std::size_t j = 0; j < c.deepstackIndexes.size(); ++j) {
      if (c.deepstackIndexes[j] != b) continue;
      // The four patches of a block are consecutive rows, so [patches][hidden] is already [tokens][merged].
      const PatchMergerWeights& mw = weights_.deepstackMergers[j];
      applyLayerNorm(context, mw.norm, c.layerNormEps, x.data(), tokens, merged, normed.data());
      merge(mw, normed.data(), features.deepstack[j]);
    }
  }
  applyLayerNorm(context, weights_.merger.norm, c.layerNormEps, x.data(), n, hidden, normed.data());
  merge(weights_.merger, normed.data(), features.embeddings);
  return features;
}

}  // namespace tavimond::vlm
