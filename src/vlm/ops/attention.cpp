#include "vlm/ops/attention.hpp"

#include "vlm/ops/attention_tiles.hpp"
#include "vlm/ops/row_kernels.hpp"
#include "vlm/ops/softmax.hpp"
#include "vlm/runtime/scratch_pool.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tavimond::vlm::ops {
namespace {

// Query rows handled by one task: enough work per task to pay for the hand-off, small enough that a
// short prefill still spreads over every thread.
constexpr std::int64_t kRowsPerTask = 8;

void runParallel(const KernelContext& context, std::int64_t tasks,
                 const std::function<void(std::int64_t, std::int64_t)>& body) {
  if (context.threads != nullptr) {
    context.threads->parallelFor(tasks, 1, body);
  } else {
    body(0, tasks);
  }
}

// One query row at a time: the rows of scores of every query head of a group, their softmax, the weighted
// sums of the values.
template <typename Row>
void attentionByRows(const KernelContext& context, const detail::AttentionProblem& p, const Row* allKeys,
                     const Row* allValues) {
  const std::int64_t dim = p.shape.headDim;
  const std::int64_t group = p.shape.queryHeads / p.shape.kvHeads;
  const std::int64_t blocks = (p.rows + kRowsPerTask - 1) / kRowsPerTask;
  const detail::RowKernels<Row>& kernels = detail::rowKernels<Row>(context.isa, dim);

  // One task serves every query head of a key/value head, so that head's keys and values are read from
  // memory once for all of them.
  runParallel(context, p.shape.kvHeads * blocks, [&](std::int64_t begin, std::int64_t end) {
    thread_local std::vector<float> scores;
    const auto needed = static_cast<std::size_t>(group * p.keyCount);
    if (scores.size() < needed) scores.resize(needed);
    for (std::int64_t task = begin; task < end; ++task) {
      const std::int64_t kvHead = task / blocks;
      const Row* keys = allKeys + kvHead * p.kv.headStride;
      const Row* values = allValues + kvHead * p.kv.headStride;
      const std::int64_t first = (task % blocks) * kRowsPerTask;
      const std::int64_t last = first + kRowsPerTask < p.rows ? first + kRowsPerTask : p.rows;
      for (std::int64_t i = first; i < last; ++i) {
        const std::int64_t visible =
            p.mask == AttentionMask::causal ? p.keyCount - p.rows + i + 1 : p.keyCount;
        const std::int64_t head = kvHead * group;
        kernels.dots(p.q + i * p.ldq + head * dim, group, keys, p.kv.rowStride, visible, dim, p.scale,
                     scores.data(), visible);
        for (std::int64_t h = 0; h < group; ++h) softmax(scores.data() + h * visible, visible);
        kernels.weightedSum(scores.data(), visible, group, values, p.kv.rowStride, visible, dim,
                            p.out + i * p.ldo + head * dim);
      }
    }
  });
}

// Every head's keys and values in the form the kernels' tasks multiply, made once where the kernels
// have such a form (the bf16 tiles): else each task would make it again for its own queries. Two buffers
// of the size of a product's packed activations, so that the scratch pool has them idle already.
class PackedKeysValues {
 public:
  PackedKeysValues(const KernelContext& context, const detail::TileKernels& kernels,
                   const detail::AttentionProblem& p) {
    if (kernels.packBf16 == nullptr) return;
    const std::int64_t dim = p.shape.headDim;
    const std::int64_t keyWords = p.shape.kvHeads * p.keyCount * dim / 2;
    const std::int64_t valueWords = p.shape.kvHeads * detail::packedValueRows(p.keyCount) * dim;
    if (p.packingSpace != nullptr && p.packingWords >= keyWords + valueWords) {
      keys_ = Words(p.packingSpace);
      values_ = Words(p.packingSpace + keyWords);
    } else {
      keys_ = Words(context, keyWords);
      values_ = Words(context, valueWords);
    }
    const std::int64_t tiles = (p.keyCount + detail::kKeyTile - 1) / detail::kKeyTile;
    runParallel(context, p.shape.kvHeads * tiles, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t task = begin; task < end; ++task) {
        const std::int64_t first = task % tiles * detail::kKeyTile;
        const std::int64_t count = std::min(detail::kKeyTile, p.keyCount - first);
        kernels.packBf16(p, task / tiles, first, count, keys_.data(), values_.data());
      }
    });
  }
  const std::uint32_t* keys() const { return keys_.data(); }
  const std::uint32_t* values() const { return values_.data(); }

 private:
  // From the context's scratch pool where it has one, else the heap.
  class Words {
   public:
    Words() = default;
    explicit Words(std::uint32_t* borrowed) : data_(borrowed) {}
    Words(const KernelContext& context, std::int64_t count) {
      const auto size = static_cast<std::size_t>(count);
      if (context.scratch != nullptr) {
        pooled_ = context.scratch->acquireArray<std::uint32_t>(size);
        data_ = pooled_.as<std::uint32_t>().data();
      } else {
        owned_ = std::make_unique_for_overwrite<std::uint32_t[]>(size);
        data_ = owned_.get();
      }
    }
    std::uint32_t* data() const { return data_; }

   private:
    ScratchBuffer pooled_;
    std::unique_ptr<std::uint32_t[]> owned_;
    std::uint32_t* data_ = nullptr;
  };
  Words keys_;
  Words values_;
};

// Tasks of one key/value head and a run of its query vectors: as many blocks of them as still leaves a
// few tasks for every thread. The tasks of a head are handed out together, so the threads share that
// head's keys and values in the last-level cache; within a head the last rows, which see the most keys
// under the causal mask, go first so that long tasks do not finish last.
void attentionByTiles(const KernelContext& context, const detail::AttentionProblem& problem,
                      const detail::TileKernels& kernels) {
  detail::AttentionProblem p = problem;
  const PackedKeysValues packed(context, kernels, p);
  p.packedKeys = packed.keys();
  p.packedValues = packed.values();
  const std::int64_t vectors = p.rows * (p.shape.queryHeads / p.shape.kvHeads);
  const std::int64_t blocks = (vectors + kernels.lanes - 1) / kernels.lanes;
  const std::int64_t threads = context.threads != nullptr ? context.threads->size() : 1;
  std::int64_t blocksPerTask = detail::kMaxBlocksPerTask;
  while (blocksPerTask > 1 && p.shape.kvHeads * ((blocks + blocksPerTask - 1) / blocksPerTask) < 4 * threads)
    blocksPerTask /= 2;
  const std::int64_t perTask = blocksPerTask * kernels.lanes;
  const std::int64_t tasksPerHead = (vectors + perTask - 1) / perTask;
  const auto workspaceFloats =
      static_cast<std::size_t>(detail::tileWorkspaceFloats(p.shape.headDim, kernels.lanes));
  runParallel(context, p.shape.kvHeads * tasksPerHead, [&](std::int64_t begin, std::int64_t end) {
    thread_local std::vector<float> workspace;
    if (workspace.size() < workspaceFloats) workspace.resize(workspaceFloats);
    for (std::int64_t task = begin; task < end; ++task) {
      const std::int64_t first = (tasksPerHead - 1 - task % tasksPerHead) * perTask;
      const std::int64_t count = vectors - first < perTask ? vectors - first : perTask;
      kernels.runTask(p, task / tasksPerHead, first, count, workspace.data());
    }
  });
}

}  // namespace

namespace detail {

bool bf16TilesFit(KernelIsa isa, const AttentionProblem& problem) {
  return isa == KernelIsa::avx512Bf16 && isSupported(isa) && !problem.kv.half() &&
         problem.shape.headDim % 16 == 0;
}

const TileKernels& tileKernels(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::avx512:
    case KernelIsa::avx512Bf16: return kTilesAvx512;
    case KernelIsa::avx2: return kTilesAvx2;
    case KernelIsa::portable: break;
  }
  return kTilesPortable;
}

void attention(const KernelContext& context, const AttentionProblem& p, AttentionForm form) {
  const AttentionShape& shape = p.shape;
  if (shape.queryHeads <= 0 || shape.kvHeads <= 0 || shape.headDim <= 0 ||
      shape.queryHeads % shape.kvHeads != 0)
    throw std::invalid_argument("attention: bad head counts");
  if (p.rows < 0 || p.keyCount < 0 || (p.mask == AttentionMask::causal && p.rows > p.keyCount))
    throw std::invalid_argument("attention: more causal query rows than keys");
  if (p.rows == 0) return;
  if (p.keyCount == 0) throw std::invalid_argument("attention: no keys");
  if (p.kv.half() != (p.kv.halfValues != nullptr))
    throw std::invalid_argument("attention: keys and values differ in form");

  const TileKernels& tiles = tileKernels(context.isa);
  // Tiles pay once a block fills at least half its lanes; a single row (decoding) reads each key once
  // either way and has no lanes to waste going by rows.
  if (form == AttentionForm::best) {
    const bool halfFull = p.rows * (shape.queryHeads / shape.kvHeads) * 2 >= tiles.lanes;
    form = p.rows > 1 && halfFull ? AttentionForm::tiles : AttentionForm::rows;
  }
  if (form == AttentionForm::bf16Tiles) {
    attentionByTiles(context, p, bf16TilesFit(context.isa, p) ? kTilesAvx512Bf16 : tiles);
  } else if (form == AttentionForm::tiles) {
    attentionByTiles(context, p, tiles);
  } else if (p.kv.half()) {
    attentionByRows(context, p, p.kv.halfKeys, p.kv.halfValues);
  } else {
    attentionByRows(context, p, p.kv.keys, p.kv.values);
  }
}

}  // namespace detail

void attention(const KernelContext& context, const AttentionShape& shape, AttentionMask mask, float scale,
               const float* q, std::int64_t ldq, std::int64_t rows, const KeyValueView& kv,
               std::int64_t keyCount, float* out, std::int64_t ldo) {
  detail::attention(context, {shape, mask, scale, q, ldq, rows, kv, keyCount, out, ldo},
                    detail::AttentionForm::best);
}

void attentionBf16(const KernelContext& context, const AttentionShape& shape, AttentionMask mask, float scale,
                   const float* q, std::int64_t ldq, std::int64_t rows, const KeyValueView& kv,
                   std::int64_t keyCount, float* out, std::int64_t ldo, std::span<std::uint32_t> space) {
  detail::AttentionProblem problem{shape, mask, scale, q, ldq, rows, kv, keyCount, out, ldo};
  problem.packingSpace = space.data();
  problem.packingWords = static_cast<std::int64_t>(space.size());
  const bool manyRows = rows > 1 && shape.kvHeads > 0 &&
                        rows * (shape.queryHeads / shape.kvHeads) * 2 >= detail::kTilesAvx512Bf16.lanes;
  const bool bf16 = manyRows && detail::bf16TilesFit(context.isa, problem);
  detail::attention(context, problem, bf16 ? detail::AttentionForm::bf16Tiles : detail::AttentionForm::best);
}

}  // namespace tavimond::vlm::ops
