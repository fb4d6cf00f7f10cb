#pragma once

// Reading the golden runs of the tiny reference model: raw little-endian arrays and run.json.

#include "support/temp_dir.hpp"
#include "vlm/kernels/matmul.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tavimond::vlm::testing {

inline std::filesystem::path goldenCase() { return tavimond::testing::testDataDir() / "tiny-model"; }
inline std::filesystem::path goldenModel() { return goldenCase() / "model"; }

template <typename T>
std::vector<T> readArray(const std::filesystem::path& path) {
  const std::string bytes = tavimond::testing::readText(path);
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

inline nlohmann::json readRun(const std::string& run) {
  return nlohmann::json::parse(tavimond::testing::readText(goldenCase() / run / "run.json"));
}

// max |a − b| / max |b|: the golden set's measure.
inline double relativeError(const float* a, const float* b, std::size_t count) {
  double diff = 0;
  double scale = 0;
  for (std::size_t i = 0; i < count; ++i) {
    diff = std::max(diff, std::abs(double(a[i]) - double(b[i])));
    scale = std::max(scale, std::abs(double(b[i])));
  }
  return diff / scale;
}

// float32 activations everywhere: the golden set's strict tier.
inline KernelContext exactContext(ThreadPool* threads) {
  KernelContext context;
  context.threads = threads;
  if (context.isa == KernelIsa::avx512Bf16) context.isa = KernelIsa::avx512;
  return context;
}

inline std::int64_t argmax(const std::vector<float>& values) {
  return std::max_element(values.begin(), values.end()) - values.begin();
}

}  // namespace tavimond::vlm::testing
