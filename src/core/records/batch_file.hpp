#pragma once

// The batch as it lasts between runs, batch.json in the application's data folder, and the listing
// of the photo files of a folder.

#include "core/records/photo_record.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavimond {

struct BatchFile {
  std::int64_t version = 1;
  std::vector<PhotoRecord> photos;  // in batch order

  BatchFile() = default;
  explicit BatchFile(std::vector<PhotoRecord> records) : photos(std::move(records)) {}

  // The batch in the file, or nothing when it cannot be read or decoded for any reason: one bad
  // record makes the whole file unreadable. The version is taken as read.
  static std::optional<BatchFile> load(const std::filesystem::path& file);

  // Writes the whole batch atomically, a new file for the user alone (0600, missing folders 0700); a
  // reader finds either the old file or the new one whole. Throws the error met (std::system_error,
  // json::WriteError); the old file is then unchanged.
  void save(const std::filesystem::path& file) const;

  // The stored text: compact JSON with sorted keys and escaped forward slashes.
  std::string encoded() const;
  // The same text in two parts, so that a caller can keep the texts of records that did not change:
  // one record's text, and the batch's text made of its records' texts in batch order.
  static std::string encodedRecord(const PhotoRecord& record);
  static std::string encodedFrom(const std::vector<std::string_view>& records, std::int64_t version = 1);
  // Throws json::Value::exception when the text is not a batch.
  static BatchFile decoded(std::string_view text);

  // The photo files directly inside a folder (not hidden, with a photo extension, not tested for
  // being files), in file-name order: letter case ignored, runs of digits compared by value. An
  // unreadable or missing folder gives an empty list.
  static std::vector<std::filesystem::path> photosIn(const std::filesystem::path& folder);

  bool operator==(const BatchFile&) const = default;
};

}  // namespace tavimond
