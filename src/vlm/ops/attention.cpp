#include "vlm/ops/attention.hpp"

#include "vlm/ops/row_kernels.hpp"
#include "vlm/ops/softmax.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <stdexcept>
#include <vector>

namespace tavimond::vlm::ops {
namespace {

// Query rows handled by one task: enough work per task to pay for the hand-off, small enough that a
// short prefill still spreads over every thread.
constexpr std::int64_t kRowsPerTask = 8;

}  // namespace

void attention(const KernelContext& context, const AttentionShape& shape, AttentionMask mask, float scale,
               const float* q, std::int64_t ldq, std::int64_t rows, const KeyValueView& kv, std::int64_t keyCount,
               float* out, std::int64_t ldo) {
  if (shape.queryHeads <= 0 || shape.kvHeads <= 0 || shape.headDim <= 0 || shape.queryHeads % shape.kvHeads != 0)
    throw std::invalid_argument("attention: bad head counts");
  if (rows < 0 || keyCount < 0 || (mask == AttentionMask::Causal && rows > keyCount))
    throw std::invalid_argument("attention: more causal query rows than keys");
  if (rows == 0) return;
  if (keyCount == 0) throw std::invalid_argument("attention: no keys");

  const std::int64_t dim = shape.headDim;
  const std::int64_t group = shape.queryHeads / shape.kvHeads;
  const std::int64_t blocks = (rows + kRowsPerTask - 1) / kRowsPerTask;
  const detail::RowKernels& kernels = detail::rowKernels(context.isa, dim);

  // One task serves every query head of a key/value head, so that head's keys and values are read from
  // memory once and then stay in the core's cache for the other heads of the group.
  const auto runTasks = [&](std::int64_t begin, std::int64_t end) {
    thread_local std::vector<float> scores;
    if (scores.size() < static_cast<std::size_t>(keyCount)) scores.resize(static_cast<std::size_t>(keyCount));
    for (std::int64_t task = begin; task < end; ++task) {
      const std::int64_t kvHead = task / blocks;
      const float* keys = kv.keys + kvHead * kv.headStride;
      const float* values = kv.values + kvHead * kv.headStride;
      const std::int64_t first = (task % blocks) * kRowsPerTask;
      const std::int64_t last = first + kRowsPerTask < rows ? first + kRowsPerTask : rows;
      for (std::int64_t i = first; i < last; ++i) {
        const std::int64_t visible = mask == AttentionMask::Causal ? keyCount - rows + i + 1 : keyCount;
        for (std::int64_t head = kvHead * group; head < (kvHead + 1) * group; ++head) {
          kernels.dots(q + i * ldq + head * dim, keys, kv.rowStride, visible, dim, scale, scores.data());
          softmax(scores.data(), visible);
          kernels.weightedSum(scores.data(), values, kv.rowStride, visible, dim, out + i * ldo + head * dim);
        }
      }
    }
  };
  const std::int64_t tasks = shape.kvHeads * blocks;
  if (context.threads != nullptr) {
    context.threads->parallelFor(tasks, 1, runTasks);
  } else {
    runTasks(0, tasks);
  }
}

}  // namespace tavimond::vlm::ops
