#pragma once

// The error of reading and writing photo metadata. what() is the sentence shown to the user.

#include <stdexcept>
#include <string>

namespace tavimond {

class PhotoFileError : public std::runtime_error {
 public:
  enum class Kind { unreadable, unsupported, writeFailed };

  PhotoFileError(Kind kind, std::string fileName);

  static PhotoFileError unreadable(std::string fileName) { return {Kind::unreadable, std::move(fileName)}; }
  static PhotoFileError unsupported(std::string fileName) { return {Kind::unsupported, std::move(fileName)}; }
  static PhotoFileError writeFailed(std::string fileName) { return {Kind::writeFailed, std::move(fileName)}; }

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
