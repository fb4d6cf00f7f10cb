#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavimond::testing {

// A fresh folder under the test run's temporary root, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void writeText(const std::filesystem::path& path, std::string_view bytes);
std::string readText(const std::filesystem::path& path);

// tests/data in the source tree: the tiny model with its reference outputs and the catalog models'
// small files.
std::filesystem::path testDataDir();

}  // namespace tavimond::testing
