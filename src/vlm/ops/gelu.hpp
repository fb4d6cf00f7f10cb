#pragma once

#include <cstdint>

namespace tavimond::vlm::ops {

// x ← 0.5·x·(1 + tanh(√(2/π)(x + 0.044715 x³))) for count values.
void geluTanh(float* x, std::int64_t count);

// x ← 0.5·x·(1 + erf(x/√2)) for count values.
void geluErf(float* x, std::int64_t count);

}  // namespace tavimond::vlm::ops
