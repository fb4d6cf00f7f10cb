// The blocked attention task with 4-float vectors of plain C++ (GCC's vector extension, which every
// x86-64 runs): 8 query vectors per task.

#include "vlm/ops/attention_tiles.hpp"

namespace tavimond::vlm::ops::detail {
namespace {

struct PortableLanes {
  typedef float V __attribute__((vector_size(16)));
  typedef std::int32_t VI __attribute__((vector_size(16)));
  static constexpr int kLanes = 4;
  static constexpr int kScoreRows = 4;
  static constexpr int kValueRows = 4;
  static V load(const float* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(float* p, V v) { __builtin_memcpy(p, &v, sizeof v); }
  static V splat(float x) { return V{x, x, x, x}; }
  static V fmadd(V a, V b, V c) { return a * b + c; }
  static V max(V a, V b) { return a > b ? a : b; }
};
using L = PortableLanes;

#include "vlm/ops/attention_tiles.inl"

}  // namespace

const TileKernels kTilesPortable{kWidth, runTask, nullptr};

}  // namespace tavimond::vlm::ops::detail
