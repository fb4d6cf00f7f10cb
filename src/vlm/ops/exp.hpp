#pragma once

#include <cstdint>

namespace tavimond::vlm::ops {

// x[k] ← e^x[k] for k < count, within a few ulp of the exact value for x in [−87, 88]; below −87 the
// result is 0, above 88 it is e^88. Vectorised where the CPU allows; softmax and sampling call it for whole
// rows.
void expInPlace(float* x, std::int64_t count);

}  // namespace tavimond::vlm::ops
