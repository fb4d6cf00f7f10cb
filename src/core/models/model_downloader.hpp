#pragma once

// Brings one catalog model into its folder in the store: keeps every file already present and
// verified, fetches the others one at a time, largest first, tests each against the catalog's size and
// digest before it takes its place, and writes the completeness marker last. A server is not trusted
// either: a body longer than the catalog's size is cut off and refused before it can fill the disk,
// an error answer is told by its status whatever its length, and a download that starts over https
// never follows a redirect to plain http.

#include "core/base/error.hpp"
#include "core/models/model_download_error.hpp"
#include "core/models/model_store.hpp"
#include "core/models/transfer_error.hpp"
#include "core/models/vision_model.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace tavimond {

class ModelDownloader {
 public:
  // Bytes done and bytes in total (the model's totalBytes). Called on the downloading thread.
  using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
  // The bytes free for the folder's disk, or nothing when unknown (then there is no space test).
  using Capacity = std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)>;

  // The model hub's root address.
  static constexpr const char* hubAddress = "https://huggingface.co";
  // Room left free beyond the files themselves.
  static constexpr std::int64_t spaceMargin = 200000000;

  // A connection that delivers nothing for this long has failed.
  static constexpr std::chrono::seconds stallLimit{60};

  // `baseURL` is the hub's root address or a local folder as a file URL ("file:///path"), whose
  // files are copied by their plain names. `stalledAfter` is at least a second.
  ModelDownloader(ModelStore store, std::string baseURL, Capacity capacity = availableCapacity,
                  std::chrono::seconds stalledAfter = stallLimit);

  // Returns with every file verified and the marker written, so the model is installed. Throws
  // ModelDownloadError, CancellationError (stop requested before a file started), TransferError, or
  // std::system_error / std::filesystem::filesystem_error for the file system. A failed or stopped
  // download keeps every file that was verified and leaves no temporary file.
  void download(const VisionModel& model, const Progress& progress, std::stop_token stop = {}) const;

  // The space the disk holding `folder` offers an unprivileged user.
  static std::optional<std::int64_t> availableCapacity(const std::filesystem::path& folder);

 private:
  std::string url(const VisionModel& model, const VisionModel::File& file) const;
  // Transfers one file into a new hidden temporary file in `folder` and returns its path.
  std::filesystem::path fetch(const VisionModel& model, const VisionModel::File& file,
                              const std::filesystem::path& folder,
                              const std::function<void(std::int64_t)>& received, std::stop_token stop) const;
  // An answer other than 200 is ModelDownloadError::http, read no further than its header; a body of
  // more than `maxBytes` is refused as ModelDownloadError::checksum.
  std::filesystem::path transfer(const std::string& source, const std::string& name, std::int64_t maxBytes,
                                 const std::filesystem::path& destination,
                                 const std::function<void(std::int64_t)>& received,
                                 std::stop_token stop) const;

  ModelStore store_;
  std::string baseURL_;
  Capacity capacity_;
  std::chrono::seconds stalledAfter_;
};

}  // namespace tavimond
