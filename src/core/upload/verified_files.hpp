#pragma once

// What the upload queue verified on the servers: for each agency, host and remote path, the size and
// the SHA-256 of the local file whose copy the server was found to hold. A file the server holds at
// the same size is skipped only when the local file is still that content; a corrected photo of the
// same size is sent again. A server file with no record is judged by its size alone.
//
// The records live in "upload-verified.json" beside the queue file ({"files":[...],"version":1},
// sorted keys), written whole and atomically for the user alone. A missing or unreadable file is no
// records (logged); a failed save is logged and keeps the records in memory. Not thread-safe: the
// queue calls it under its own lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "core/upload/upload_agency.hpp"

namespace tavimond {

class VerifiedFiles {
 public:
  struct Copy {
    std::int64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    friend bool operator==(const Copy&, const Copy&) = default;
  };

  // Nothing is read or written when `file` is empty.
  explicit VerifiedFiles(std::filesystem::path file);

  std::optional<Copy> find(UploadAgencyID agency, const std::string& host,
                           const std::string& remotePath) const;
  void record(UploadAgencyID agency, const std::string& host, const std::string& remotePath, Copy copy);

  // The size and SHA-256 of a local file; nothing when it cannot be read.
  static std::optional<Copy> of(const std::filesystem::path& local);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // agency id, host, remote path
  void load();
  void save() const;

  std::filesystem::path file_;
  std::map<Key, Copy> copies_;
};

}  // namespace tavimond
