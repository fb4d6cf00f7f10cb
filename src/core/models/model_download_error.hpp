#pragma once

// The errors a model download reports to the user, each with one sentence as what().

#include <cstdint>
#include "core/base/error.hpp"

#include <string>

namespace tavimond {

class ModelDownloadError : public Error {
 public:
  enum class Kind { http, checksum, diskFull, cancelled };

  // An answer other than 200; status 0 when there was no HTTP answer.
  static ModelDownloadError http(long statusCode, const std::string& file);
  // The fetched file's size or digest differs from the catalog; it was deleted.
  static ModelDownloadError checksum(const std::string& file);
  // The folder's disk lacks `needed` bytes (the safety margin included).
  static ModelDownloadError diskFull(std::int64_t needed);
  // The user stopped a transfer.
  static ModelDownloadError cancelled();

  Kind kind() const { return kind_; }
  long statusCode() const { return statusCode_; }
  const std::string& file() const { return file_; }
  std::int64_t needed() const { return needed_; }

  bool operator==(const ModelDownloadError& other) const {
    return kind_ == other.kind_ && statusCode_ == other.statusCode_ && file_ == other.file_ &&
           needed_ == other.needed_;
  }

 private:
  ModelDownloadError(Kind kind, const std::string& message)
      : Error(errorKindOf(kind), message), kind_(kind) {}
  static ErrorKind errorKindOf(Kind kind);

  Kind kind_;
  long statusCode_ = 0;
  std::string file_;
  std::int64_t needed_ = 0;
};

// A stop that was requested before work started; callers treat it like a stopped transfer and show
// no message.
class CancellationError : public Cancelled {
 public:
  CancellationError() : Cancelled("cancelled") {}
};

}  // namespace tavimond
