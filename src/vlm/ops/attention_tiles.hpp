#pragma once

// Blocked attention for many query rows at once, internal to ops. A task takes the query vectors
// (row, query head) of one key/value head, one lane each, and walks the keys in tiles: a tile of scores by
// a small matrix product, the online softmax (running maximum and sum per lane, the accumulator rescaled
// when the maximum grows), then the tile's weighted values added by a second small product. Scores and
// the accumulator are kept transposed (keys or head values down, lanes across), so the softmax and the
// rescaling are plain vector operations and keys and values are read straight from their rows.

#include "vlm/kernels/kernel_isa.hpp"
#include "vlm/ops/attention.hpp"
#include "vlm/ops/half_float.hpp"

#include <cstdint>

namespace tavimond::vlm::ops::detail {

// Keys per tile: scores for one tile stay in the first-level cache beside the queries.
inline constexpr std::int64_t kKeyTile = 64;

struct AttentionProblem {
  AttentionShape shape;
  AttentionMask mask = AttentionMask::none;
  float scale = 1;
  const float* q = nullptr;
  std::int64_t ldq = 0;
  std::int64_t rows = 0;
  KeyValueView kv;
  std::int64_t keyCount = 0;
  float* out = nullptr;
  std::int64_t ldo = 0;
  // Keys and values in the bf16 tiles' form for every head (see TileKernels::packBf16): the bf16 tiles'
  // tasks read them there, the other tiles ignore them.
  const std::uint32_t* packedKeys = nullptr;
  const std::uint32_t* packedValues = nullptr;
  std::uint32_t* packingSpace = nullptr;  // the caller's free memory for them, if large enough
  std::int64_t packingWords = 0;
};

// Query blocks one task may take: they share each tile of keys and values while it is in cache.
inline constexpr std::int64_t kMaxBlocksPerTask = 4;

struct TileKernels {
  std::int64_t lanes;  // query vectors per block
  // Runs one task: the query vectors [first, first + count) of key/value head kvHead, numbered row by
  // row with the group's query heads inside a row; count <= kMaxBlocksPerTask · lanes. workspace holds
  // tileWorkspaceFloats(dim, lanes) floats.
  void (*runTask)(const AttentionProblem& problem, std::int64_t kvHead, std::int64_t first,
                  std::int64_t count, float* workspace);
  // The bf16 tiles only (else null): rounds and pairs keys [first, first + count) of key/value head
  // kvHead once for every task, first a multiple of kKeyTile. Keys go to keys + (kvHead · keyCount +
  // t) · dim / 2 as dim / 2 pairs along the head; values to values + (kvHead · packedValueRows(keyCount)
  // + t / 2) · dim, paired along the keys (an odd last key with a zero).
  void (*packBf16)(const AttentionProblem& problem, std::int64_t kvHead, std::int64_t first,
                   std::int64_t count, std::uint32_t* keys, std::uint32_t* values);
};

inline std::int64_t packedValueRows(std::int64_t keyCount) { return (keyCount + 1) / 2; }

inline std::int64_t tileWorkspaceFloats(std::int64_t dim, std::int64_t lanes) {
  return kKeyTile * lanes + 2 * kKeyTile * dim + kMaxBlocksPerTask * (2 * dim + 3) * lanes;
}

const TileKernels& tileKernels(KernelIsa isa);

enum class AttentionForm {
  best,  // tiles for more than one row once a block's lanes would be at least half full, else rows
  rows,  // one query row at a time (a row of scores, its softmax, its weighted sum)
  tiles,
  bf16Tiles,  // tiles with bf16 products, where bf16TilesFit(); else as tiles
};

// The bf16 tiles take float32 keys and values with a head size that is a multiple of 16, on the
// Avx512Bf16 level.
bool bf16TilesFit(KernelIsa isa, const AttentionProblem& problem);

// attention() with its arguments checked the same way, in the form asked for (tests and benchmarks
// compare the two).
void attention(const KernelContext& context, const AttentionProblem& problem, AttentionForm form);

extern const TileKernels kTilesPortable;
extern const TileKernels kTilesAvx2;
extern const TileKernels kTilesAvx512;
extern const TileKernels kTilesAvx512Bf16;

}  // namespace tavimond::vlm::ops::detail
