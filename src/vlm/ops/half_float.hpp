#pragma once

// IEEE 754 half-precision floats (1 sign, 5 exponent, 10 mantissa bits) as raw 16-bit words: the key/value
// cache's compact form. Conversion to half rounds to nearest, ties to even, and saturates at ±65504
// (infinities too) so that a cached key never turns a score infinite; NaN stays NaN.

#include <bit>
#include <cstdint>

namespace tavimond::vlm {

inline float halfToFloat(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1fu;
  const std::uint32_t mantissa = half & 0x3ffu;
  if (exponent == 0)
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(static_cast<float>(mantissa) * 0x1p-24f) | sign);
  if (exponent == 31) {  // infinity, or NaN made quiet (as the CPU's conversion does)
    return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13) | (mantissa != 0 ? 0x400000u : 0u));
  }
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

inline std::uint16_t floatToHalf(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude > 0x7f800000u) return sign | 0x7e00u;   // NaN
  if (magnitude >= 0x477ff000u) return sign | 0x7bffu;  // 65520 and up would round to infinity
  if (magnitude >= 0x38800000u) {                       // 2^-14 and up: a normal half
    std::uint32_t rebased = magnitude - 0x38000000u;    // exponent bias 127 -> 15
    rebased += 0xfffu + ((rebased >> 13) & 1u);         // round away 13 mantissa bits, ties to even
    return static_cast<std::uint16_t>(sign | (rebased >> 13));
  }
  // Below 2^-14: multiples of 2^-24. Added to 0.5, the float addition rounds to exactly that unit.
  const std::uint32_t units =
      std::bit_cast<std::uint32_t>(std::bit_cast<float>(magnitude) + 0.5f) - 0x3f000000u;
  return static_cast<std::uint16_t>(sign | units);
}

// dst[i] = halfToFloat(src[i]) and dst[i] = floatToHalf(src[i]) for i < count, vectorised where the CPU can.
void halfToFloat(const std::uint16_t* src, float* dst, std::int64_t count);
void floatToHalf(const float* src, std::uint16_t* dst, std::int64_t count);

}  // namespace tavimond::vlm
