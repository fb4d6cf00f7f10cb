// The blocked attention task, written once over a level's vector helpers L and included by each level's
// file inside its own anonymous namespace and target options (so nothing here may instantiate a template
// from outside). L gives: V (kLanes floats), VI (as many int32), load, store, splat, fmadd(a, b, c) = a·b +
// c, max, and kScoreRows / kValueRows, the register blocking of the two products.
//
// A block is 2·kLanes query vectors with qt[d][lane] (scaled queries), ot[d][lane] (the unnormalised
// output) and per lane the running maximum, the running sum and the last key it may see; a task runs up
// to kMaxBlocksPerTask blocks over each tile of keys and values in turn, with st[key][lane] (the tile's
// scores, then probabilities) shared.

#define TAVIMOND_TILE_INLINE [[gnu::always_inline]] inline

constexpr std::int64_t kWidth = 2 * L::kLanes;

TAVIMOND_TILE_INLINE std::int64_t smaller(std::int64_t a, std::int64_t b) { return a < b ? a : b; }

// e^x for x <= 88, 0 below −87 (also for −∞): e^x = 2^n · e^r with n = round(x / ln 2), e^r by its
// degree-6 Taylor polynomial; ln 2 split in two so that r is exact. About 1e-7 relative.
TAVIMOND_TILE_INLINE L::V expLanes(L::V x) {
  const auto underflow = x < L::splat(-87.0f);
  x = L::max(x, L::splat(-87.0f));
  const L::V shifter = L::splat(12582912.0f);  // 1.5 · 2^23: adding it rounds to an integer
  const L::V t = L::fmadd(x, L::splat(1.44269504088896341f), shifter);
  const L::V n = t - shifter;
  L::V r = L::fmadd(n, L::splat(-0.693359375f), x);
  r = L::fmadd(n, L::splat(2.12194440e-4f), r);
  L::V p = L::splat(1.0f / 720);
  p = L::fmadd(p, r, L::splat(1.0f / 120));
  p = L::fmadd(p, r, L::splat(1.0f / 24));
  p = L::fmadd(p, r, L::splat(1.0f / 6));
  p = L::fmadd(p, r, L::splat(0.5f));
  p = L::fmadd(p, r, L::splat(1.0f));
  p = L::fmadd(p, r, L::splat(1.0f));
  const L::VI exponent = ((L::VI)t - (L::VI)shifter + 127) << 23;
  const L::V result = p * (L::V)exponent;
  return underflow ? L::splat(0.0f) : result;
}

// st[r][lane] = Σ_d keys[r·ldk + d] · qt[d][lane] for r < R.
template <int R>
TAVIMOND_TILE_INLINE void scoreRows(const float* qt, const float* keys, std::int64_t ldk, std::int64_t dim,
                                    float* st) {
  L::V acc[R][2];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = L::splat(0.0f);
  for (std::int64_t d = 0; d < dim; ++d) {
    const L::V q0 = L::load(qt + d * kWidth);
    const L::V q1 = L::load(qt + d * kWidth + L::kLanes);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      const L::V k = L::splat(keys[r * ldk + d]);
      acc[r][0] = L::fmadd(k, q0, acc[r][0]);
      acc[r][1] = L::fmadd(k, q1, acc[r][1]);
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    L::store(st + r * kWidth, acc[r][0]);
    L::store(st + r * kWidth + L::kLanes, acc[r][1]);
  }
}

void scoreTile(const float* qt, const float* keys, std::int64_t ldk, std::int64_t count, std::int64_t dim,
               float* st) {
  std::int64_t t = 0;
  for (; t + L::kScoreRows <= count; t += L::kScoreRows)
    scoreRows<L::kScoreRows>(qt, keys + t * ldk, ldk, dim, st + t * kWidth);
  for (; t < count; ++t) scoreRows<1>(qt, keys + t * ldk, ldk, dim, st + t * kWidth);
}

// ot[d][lane] = rescale[lane] · ot[d][lane] + Σ_t values[t·ldv + d] · pt[t][lane] for d in [d0, d0 + R).
template <int R>
TAVIMOND_TILE_INLINE void valueRows(const float* pt, std::int64_t count, const float* values,
                                    std::int64_t ldv, L::V rescale0, L::V rescale1, float* ot) {
  L::V acc[R][2];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    acc[r][0] = L::load(ot + r * kWidth) * rescale0;
    acc[r][1] = L::load(ot + r * kWidth + L::kLanes) * rescale1;
  }
  for (std::int64_t t = 0; t < count; ++t) {
    const L::V p0 = L::load(pt + t * kWidth);
    const L::V p1 = L::load(pt + t * kWidth + L::kLanes);
    const float* row = values + t * ldv;
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      const L::V v = L::splat(row[r]);
      acc[r][0] = L::fmadd(v, p0, acc[r][0]);
      acc[r][1] = L::fmadd(v, p1, acc[r][1]);
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    L::store(ot + r * kWidth, acc[r][0]);
    L::store(ot + r * kWidth + L::kLanes, acc[r][1]);
  }
}

void valueTile(const float* pt, std::int64_t count, const float* values, std::int64_t ldv, std::int64_t dim,
               L::V rescale0, L::V rescale1, float* ot) {
  std::int64_t d = 0;
  for (; d + L::kValueRows <= dim; d += L::kValueRows)
    valueRows<L::kValueRows>(pt, count, values + d, ldv, rescale0, rescale1, ot + d * kWidth);
  for (; d < dim; ++d) valueRows<1>(pt, count, values + d, ldv, rescale0, rescale1, ot + d * kWidth);
}

// Turns the scores of keys [firstKey, firstKey + count) into e^(score − new maximum) in place, hiding keys
// past a lane's last when `masked`; folds them into the running maximum and sum and returns through
// rescale the factor the accumulator must be multiplied by (e^(old maximum − new maximum)).
TAVIMOND_TILE_INLINE void softmaxTile(float* st, std::int64_t count, std::int64_t firstKey, bool masked,
                                      const float* lastKey, float* runMax, float* runSum, L::V rescale[2]) {
  for (int half = 0; half < 2; ++half) {
    const std::int64_t lane = half * L::kLanes;
    const L::V last = L::load(lastKey + lane);
    const L::V negInf = L::splat(-__builtin_inff());
    L::V tileMax = negInf;
    for (std::int64_t t = 0; t < count; ++t) {
      L::V s = L::load(st + t * kWidth + lane);
      if (masked) {
        s = L::splat(static_cast<float>(firstKey + t)) > last ? negInf : s;
        L::store(st + t * kWidth + lane, s);
      }
      tileMax = L::max(tileMax, s);
    }
    const L::V oldMax = L::load(runMax + lane);
    const L::V newMax = L::max(oldMax, tileMax);  // finite: every lane sees key 0, in the first tile
    L::V sum = L::splat(0.0f);
    for (std::int64_t t = 0; t < count; ++t) {
      const L::V p = expLanes(L::load(st + t * kWidth + lane) - newMax);
      L::store(st + t * kWidth + lane, p);
      sum = sum + p;
    }
    rescale[half] = expLanes(oldMax - newMax);
    L::store(runSum + lane, L::load(runSum + lane) * rescale[half] + sum);
    L::store(runMax + lane, newMax);
  }
}

// Copies `count` rows of `dim` values, `ld` apart, into consecutive rows (as floats).
void packRows(const std::uint16_t* rows, std::int64_t ld, std::int64_t count, std::int64_t dim,
              float* packed) {
  for (std::int64_t t = 0; t < count; ++t) halfToFloat(rows + t * ld, packed + t * dim, dim);
}

void packRows(const float* rows, std::int64_t ld, std::int64_t count, std::int64_t dim, float* packed) {
  for (std::int64_t t = 0; t < count; ++t) {
    const float* from = rows + t * ld;
    float* to = packed + t * dim;
    std::int64_t d = 0;
    for (; d + L::kLanes <= dim; d += L::kLanes) L::store(to + d, L::load(from + d));
    for (; d < dim; ++d) to[d] = from[d];
  }
}

// One block of kWidth query vectors: its scaled queries, its accumulator, per lane the running maximum
// and sum and the last key it may see (as a float, exact for the positions a model reaches, below 2^24),
// and the range of those last keys.
struct Block {
  float* qt;
  float* ot;
  float* runMax;
  float* runSum;
  float* lastKey;
  std::int64_t first, lanes;  // query vectors [first, first + lanes)
  std::int64_t fewestKeys, mostKeys;
};

// Everything of a block but its queries: per lane the last key it may see, the running maximum and sum;
// the range of those last keys; a zero accumulator. Lanes past the block's query vectors see every key;
// their results are dropped.
void startLanes(const AttentionProblem& problem, Block& b) {
  const std::int64_t dim = problem.shape.headDim;
  const std::int64_t group = problem.shape.queryHeads / problem.shape.kvHeads;
  const std::int64_t rowOffset = problem.keyCount - problem.rows;
  b.fewestKeys = problem.keyCount - 1;
  b.mostKeys = 0;
  for (std::int64_t lane = 0; lane < kWidth; ++lane) {
    std::int64_t last = problem.keyCount - 1;
    if (lane < b.lanes) {
      if (problem.mask == AttentionMask::causal) last = rowOffset + (b.first + lane) / group;
      b.fewestKeys = last < b.fewestKeys ? last : b.fewestKeys;
      b.mostKeys = last > b.mostKeys ? last : b.mostKeys;
    }
    b.lastKey[lane] = static_cast<float>(last);
    b.runMax[lane] = -__builtin_inff();
    b.runSum[lane] = 0;
  }
  for (std::int64_t k = 0; k < dim * kWidth; ++k) b.ot[k] = 0;
}

// startLanes, and the block's scaled queries, qt[d][lane]; lanes past its query vectors get zeros.
void startBlock(const AttentionProblem& problem, std::int64_t kvHead, Block& b) {
  const std::int64_t dim = problem.shape.headDim;
  const std::int64_t group = problem.shape.queryHeads / problem.shape.kvHeads;
  startLanes(problem, b);
  for (std::int64_t lane = 0; lane < kWidth; ++lane) {
    const std::int64_t row = (b.first + lane) / group;
    const std::int64_t head = kvHead * group + (b.first + lane) % group;
    if (lane < b.lanes) {
      const float* q = problem.q + row * problem.ldq + head * dim;
      for (std::int64_t d = 0; d < dim; ++d) b.qt[d * kWidth + lane] = q[d] * problem.scale;
    } else {
      for (std::int64_t d = 0; d < dim; ++d) b.qt[d * kWidth + lane] = 0;
    }
  }
}

void finishBlock(const AttentionProblem& problem, std::int64_t kvHead, const Block& b) {
  const std::int64_t dim = problem.shape.headDim;
  const std::int64_t group = problem.shape.queryHeads / problem.shape.kvHeads;
  for (std::int64_t lane = 0; lane < b.lanes; ++lane) {
    const std::int64_t row = (b.first + lane) / group;
    const std::int64_t head = kvHead * group + (b.first + lane) % group;
    float* out = problem.out + row * problem.ldo + head * dim;
    const float inverse = 1.0f / b.runSum[lane];
    for (std::int64_t d = 0; d < dim; ++d) out[d] = b.ot[d * kWidth + lane] * inverse;
  }
}

using BlockStart = void (*)(const AttentionProblem& problem, std::int64_t kvHead, Block& b);

// Lays out the blocks of query vectors [first, first + vectors) from `next` on and starts them with
// `start`; returns the number of blocks and sets mostKeys to the last key any of them sees.
std::int64_t startBlocks(const AttentionProblem& problem, std::int64_t kvHead, std::int64_t first,
                         std::int64_t vectors, float* next, Block* blocks, std::int64_t& mostKeys,
                         BlockStart start = startBlock) {
  const std::int64_t dim = problem.shape.headDim;
  const std::int64_t blockCount = (vectors + kWidth - 1) / kWidth;
  mostKeys = 0;
  for (std::int64_t i = 0; i < blockCount; ++i) {
    Block& b = blocks[i];
    b.qt = next;
    b.ot = b.qt + dim * kWidth;
    b.runMax = b.ot + dim * kWidth;
    b.runSum = b.runMax + kWidth;
    b.lastKey = b.runSum + kWidth;
    next = b.lastKey + kWidth;
    b.first = first + i * kWidth;
    b.lanes = smaller(kWidth, first + vectors - b.first);
    start(problem, kvHead, b);
    mostKeys = b.mostKeys > mostKeys ? b.mostKeys : mostKeys;
  }
  return blockCount;
}

using BlockFinish = void (*)(const AttentionProblem& problem, std::int64_t kvHead, const Block& b);

// One task, its blocks started with Start and finished with Finish (ways of setting up the queries and
// writing back the outputs that give the same values).
template <BlockStart Start, BlockFinish Finish>
void runTaskWith(const AttentionProblem& problem, std::int64_t kvHead, std::int64_t first,
                 std::int64_t vectors, float* workspace) {
  const std::int64_t dim = problem.shape.headDim;
  float* st = workspace;
  float* packedKeys = st + kKeyTile * kWidth;
  float* packedValues = packedKeys + kKeyTile * dim;

  Block blocks[kMaxBlocksPerTask];
  std::int64_t mostKeys = 0;
  const std::int64_t blockCount =
      startBlocks(problem, kvHead, first, vectors, packedValues + kKeyTile * dim, blocks, mostKeys, Start);

  const std::int64_t ld = problem.kv.rowStride;
  const std::int64_t headOffset = kvHead * problem.kv.headStride;
  const bool half = problem.kv.half();
  // Rows far apart (a token's keys and values beside its queries, as the vision tower keeps them) are
  // copied together first: read in place, a tile's rows spread over as many pages and contend for the
  // same cache sets in every block. Half-precision rows are widened on the way.
  // Tiles wholly past every lane's last key are never touched.
  for (std::int64_t key = 0; key <= mostKeys; key += kKeyTile) {
    const std::int64_t tileKeyCount = smaller(kKeyTile, mostKeys + 1 - key);
    const float* tileKeys = packedKeys;
    const float* tileValues = packedValues;
    std::int64_t tileLd = dim;
    if (half) {
      packRows(problem.kv.halfKeys + headOffset + key * ld, ld, tileKeyCount, dim, packedKeys);
      packRows(problem.kv.halfValues + headOffset + key * ld, ld, tileKeyCount, dim, packedValues);
    } else if (ld != dim) {
      packRows(problem.kv.keys + headOffset + key * ld, ld, tileKeyCount, dim, packedKeys);
      packRows(problem.kv.values + headOffset + key * ld, ld, tileKeyCount, dim, packedValues);
    } else {
      tileKeys = problem.kv.keys + headOffset + key * ld;
      tileValues = problem.kv.values + headOffset + key * ld;
      tileLd = ld;
    }
    for (std::int64_t i = 0; i < blockCount; ++i) {
      Block& b = blocks[i];
      if (key > b.mostKeys) continue;
      const std::int64_t count = smaller(tileKeyCount, b.mostKeys + 1 - key);
      scoreTile(b.qt, tileKeys, tileLd, count, dim, st);
      L::V rescale[2];
      softmaxTile(st, count, key, key + count - 1 > b.fewestKeys, b.lastKey, b.runMax, b.runSum, rescale);
      valueTile(st, count, tileValues, tileLd, dim, rescale[0], rescale[1], b.ot);
    }
  }
  for (std::int64_t i = 0; i < blockCount; ++i) Finish(problem, kvHead, blocks[i]);
}

void runTask(const AttentionProblem& problem, std::int64_t kvHead, std::int64_t first, std::int64_t vectors,
             float* workspace) {
  runTaskWith<startBlock, finishBlock>(problem, kvHead, first, vectors, workspace);
}

#undef TAVIMOND_TILE_INLINE
