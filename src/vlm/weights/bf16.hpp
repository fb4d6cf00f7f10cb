#pragma once

// bfloat16 is the upper half of an IEEE float32; the weight files store it as raw 16-bit words.

#include <bit>
#include <cstdint>

namespace tavimond::vlm {

inline float bf16ToFloat(std::uint16_t bits) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

// Round to nearest, ties to even; NaN stays NaN (quiet).
inline std::uint16_t floatToBf16(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  if ((bits & 0x7fffffffu) > 0x7f800000u) return static_cast<std::uint16_t>((bits >> 16) | 0x0040u);
  const std::uint32_t rounding = 0x7fffu + ((bits >> 16) & 1u);
  return static_cast<std::uint16_t>((bits + rounding) >> 16);
}

// dst[i] = bf16ToFloat(src[i]) for i < count.
void bf16ToFloat(const std::uint16_t* src, float* dst, std::int64_t count);

}  // namespace tavimond::vlm
