#pragma once

// The models folder: one sub-folder per model, named after its identifier, holding the model's files
// and the completeness marker ".complete" whose content is the model's revision. Only a download that
// verified every file writes the marker.

#include "core/models/vision_model.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavimond {

class ModelStore {
 public:
  static constexpr const char* markerName = ".complete";

  // Nothing is created or read.
  explicit ModelStore(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path folder(const VisionModel& model) const { return root_ / model.folderName(); }

  // True when the marker, a regular file in the folder, trimmed, holds the model's revision. Never
  // fails, never waits (a FIFO in its place is no marker).
  bool isInstalled(const VisionModel& model) const;
  // Every byte of every file below the model's folder, hidden ones included; 0 when it cannot be read.
  std::int64_t bytesOnDisk(const VisionModel& model) const;
  // Deletes the model's folder, but only a folder directly in the root named after a catalog model.
  // Throws std::filesystem::filesystem_error when the deletion fails.
  void remove(const VisionModel& model) const;

  // Lower-case hexadecimal SHA-256 of a regular file (not through a symbolic link), read in chunks of
  // 8 MiB. Throws std::system_error.
  static std::string sha256(const std::filesystem::path& file);
  // True when the file is a regular file (not a symbolic link) with exactly the expected size and
  // digest; the size is tested before hashing.
  static bool verify(const std::filesystem::path& file, const VisionModel::File& expected);

 private:
  std::filesystem::path root_;
};

}  // namespace tavimond
