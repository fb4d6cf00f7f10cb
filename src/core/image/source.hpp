#pragma once

// A photo file held in memory: its bytes and the detected type. Writers work on it so that the
// original on disk is only ever read.

#include "core/image/file_type.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tavimond::image {

class Source {
 public:
  // Reads the whole file into memory, once its structure is known to fit (file_structure.hpp): a
  // file that is no photo is never read whole. None when the file cannot be read or is not an image
  // the picture library recognises; throws DamagedFile (metadata_edit.hpp) when its metadata passes
  // the bounds on a file as a whole.
  static std::optional<Source> open(const std::filesystem::path& path);
  // Maps the file instead of reading it, so that only the parts looked at are loaded. Only for files
  // no other program changes meanwhile (the writer's own temporary files): a file cut short under a
  // mapping would end the process. Judged as open() judges.
  static std::optional<Source> map(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  std::string_view bytes() const { return bytes_; }
  FileType type() const { return type_; }

 private:
  Source(std::filesystem::path path, std::shared_ptr<const void> storage, std::string_view bytes);

  std::filesystem::path path_;
  std::shared_ptr<const void> storage_;  // owns what bytes_ points into
  std::string_view bytes_;
  FileType type_;
};

}  // namespace tavimond::image
