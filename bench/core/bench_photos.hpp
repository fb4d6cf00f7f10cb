#pragma once

// Photos for the benchmarks: 6000 × 4000 JPEGs of noise, whose coded size is near that of a real
// 24-megapixel photo, in a temporary folder removed at exit.

#include <vips/vips.h>

#include "bench_folder.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tavimond::bench {

inline const std::filesystem::path& benchFolder() {
  static const BenchFolder folder;
  return folder.path();
}

// A smooth gradient with pixel noise of ±`noise` levels, saved at quality 90. Another `seed` gives
// another picture of the same kind.
inline void makeNoisePhoto(const std::filesystem::path& file, int width = 6000, int height = 4000,
                           int noise = 12, std::uint32_t seed = 2463534242u) {
  if (VIPS_INIT("bench") != 0) std::abort();
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  std::uint32_t state = seed == 0 ? 1 : seed;  // xorshift (never 0): fast and the same on every run
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int band = 0; band < 3; ++band) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int base = band == 0 ? x * 200 / width : band == 1 ? y * 200 / height : 100;
        const int value =
            base + 28 + static_cast<int>(state % static_cast<std::uint32_t>(2 * noise + 1)) - noise;
        pixels[i++] = static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
  }
  VipsImage* rgb =
      vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  if (rgb == nullptr || vips_jpegsave(rgb, file.c_str(), "Q", 90, nullptr) != 0) std::abort();
  g_object_unref(rgb);
}

// `count` copies of one noise photo, named photo-0.jpg, photo-1.jpg, ...
inline std::vector<std::filesystem::path> noisePhotos(std::size_t count) {
  const std::filesystem::path first = benchFolder() / "photo-0.jpg";
  makeNoisePhoto(first);
  std::vector<std::filesystem::path> photos{first};
  for (std::size_t i = 1; i < count; ++i) {
    photos.push_back(benchFolder() / ("photo-" + std::to_string(i) + ".jpg"));
    std::filesystem::copy_file(first, photos.back(), std::filesystem::copy_options::overwrite_existing);
  }
  return photos;
}

}  // namespace tavimond::bench
