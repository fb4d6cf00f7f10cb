#pragma once

// The picture's feature print: a small descriptor of its layout, colours and edge directions that
// survives resizing, recompression, a slight change of exposure, a crop of a few percent and a turn
// of a degree or two. Stored as a versioned blob; prints of another version do not restore.

#include "core/checks/photo_checks.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavimond::PhotoChecks::detail {

struct FeaturePrint {
  static constexpr std::size_t kSize = 232;
  std::array<float, kSize> values{};
};

FeaturePrint featurePrint(const Bitmap& image);

// "TVFP", a little-endian 16-bit version and the values as little-endian IEEE floats.
std::vector<std::uint8_t> archive(const FeaturePrint& print);
std::optional<FeaturePrint> restore(std::span<const std::uint8_t> bytes);

// Euclidean distance of the stored values, which are weighted and scaled so that 0.6 parts the same
// picture from a different one.
float printDistance(const FeaturePrint& a, const FeaturePrint& b);

}  // namespace tavimond::PhotoChecks::detail
