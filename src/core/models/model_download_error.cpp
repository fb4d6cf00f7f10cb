/*
 * Builds the download errors: each factory words the user's sentence and sets just the fields its
 * kind carries, so the others keep their defaults and equality still works.
 */
#include "core/models/model_download_error.hpp"

#include "core/models/byte_count.hpp"

namespace tavimond {

// Runs while the base class is being constructed, so it must stay static and read no members.
ErrorKind ModelDownloadError::errorKindOf(Kind kind) {
  switch (kind) {
    case Kind::http: return ErrorKind::network;
    case Kind::checksum: return ErrorKind::damaged;
    case Kind::diskFull: return ErrorKind::noSpace;
    case Kind::cancelled: return ErrorKind::cancelled;
  }
  // Reached only by a value outside the enumerators.
  return ErrorKind::network;
}

ModelDownloadError ModelDownloadError::http(long statusCode, const std::string& file) {
  ModelDownloadError error(Kind::http, "The download of " + file + " failed (HTTP " +
                                           std::to_string(statusCode) + "). Try again later.");
  error.statusCode_ = statusCode;
  error.file_ = file;
  return error;
}

ModelDownloadError ModelDownloadError::checksum(const std::string& file) {
  ModelDownloadError error(Kind::checksum,
                           file + " did not match the expected checksum, so Tavimond deleted it. Try again.");
  error.file_ = file;
  return error;
}

ModelDownloadError ModelDownloadError::diskFull(std::int64_t needed) {
  // `needed` is the shortfall after free space is subtracted, not the model's size: 3500000 reads
  // "needs 3.5 MB more".
  ModelDownloadError error(Kind::diskFull, "There is not enough free disk space. The model needs " +
                                               byteCountText(needed) + " more.");
  error.needed_ = needed;
  return error;
}

ModelDownloadError ModelDownloadError::cancelled() {
  return ModelDownloadError(Kind::cancelled, "The download was stopped.");
}

}  // namespace tavimond
