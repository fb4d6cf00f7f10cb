#pragma once

#include <cstdint>

namespace tavimond::vlm {

// A position in the model's vocabulary (the tokenizer declares the same alias).
using TokenId = std::int32_t;

}  // namespace tavimond::vlm
