#pragma once

// The error of reading and writing photo metadata. what() is the sentence shown to the user; it always
// names the photo's file name. `damagedMetadata` is a write refused because the file's own metadata
// (XMP, Exif, IPTC) or its picture data is damaged or cut short: writing would lose what cannot be read,
// so nothing is written. `readOnly` is a write refused because the file it would replace is read-only:
// the rename that puts the new file in place needs only the folder's permission, so the writer asks.

#include <string>

#include "core/base/error.hpp"

namespace tavimond {

class PhotoFileError : public Error {
 public:
  enum class Kind { unreadable, unsupported, writeFailed, damagedMetadata, readOnly };

  PhotoFileError(Kind kind, std::string fileName, std::string detail = {});

  static PhotoFileError unreadable(std::string fileName) { return {Kind::unreadable, std::move(fileName)}; }
  static PhotoFileError unsupported(std::string fileName, std::string detail = {}) {
    return {Kind::unsupported, std::move(fileName), std::move(detail)};
  }
  static PhotoFileError writeFailed(std::string fileName, std::string detail = {}) {
    return {Kind::writeFailed, std::move(fileName), std::move(detail)};
  }
  static PhotoFileError damagedMetadata(std::string fileName, std::string detail = {}) {
    return {Kind::damagedMetadata, std::move(fileName), std::move(detail)};
  }
  static PhotoFileError readOnly(std::string fileName) { return {Kind::readOnly, std::move(fileName)}; }

  // Which case; errorKind() gives the project-wide sort of failure.
  Kind kind() const { return kind_; }
  // The last path component of the photo's path.
  const std::string& fileName() const { return fileName_; }

  bool operator==(const PhotoFileError& other) const {
    return kind_ == other.kind_ && fileName_ == other.fileName_;
  }

 private:
  Kind kind_;
  std::string fileName_;
};

}  // namespace tavimond
