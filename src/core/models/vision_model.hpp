#pragma once

// The catalog of the vision models the program can run: every file of a model folder with its exact
// size and SHA-256 digest, from one pinned revision of the model's repository.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

struct VisionModel {
  struct File {
    std::string path;  // relative to the model folder; a plain file name
    std::int64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits

    bool operator==(const File&) const = default;
  };

  std::string id;                // also the folder name and the stored choice of model
  std::string name;              // display name
  std::string repo;              // "organisation/repository" on the model hub
  std::string revision;          // the pinned commit, 40 lower-case hexadecimal digits
  std::string summary;           // one sentence for the model setup
  std::int64_t minMemoryGB = 0;  // decimal gigabytes from which the model is recommended
  std::vector<File> files;       // in catalog order

  bool operator==(const VisionModel&) const = default;

  std::int64_t totalBytes() const;
  const std::string& folderName() const { return id; }

  static const VisionModel& standard();
  static const VisionModel& small();
  // standard, then small.
  static const std::vector<VisionModel>& all();
  // The catalog entry with exactly this identifier.
  static std::optional<VisionModel> named(std::string_view id);
  // standard from 16,000,000,000 bytes of memory (decimal gigabytes), small below.
  static const VisionModel& recommended(std::uint64_t physicalMemory);
};

}  // namespace tavimond
