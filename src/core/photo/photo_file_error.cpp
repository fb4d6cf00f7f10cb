#include "core/photo/photo_file_error.hpp"

namespace tavimond {
namespace {

std::string sentence(PhotoFileError::Kind kind, const std::string& name) {
  switch (kind) {
    case PhotoFileError::Kind::unreadable:
      return "Tavimond could not read " + name + ".";
    case PhotoFileError::Kind::unsupported:
      return name + " is in a format Tavimond cannot write metadata into. Export it as JPEG or TIFF first.";
    case PhotoFileError::Kind::writeFailed:
      return "Tavimond could not save the metadata into " + name + ". The original file was not changed.";
  }
  return {};
}

}  // namespace

PhotoFileError::PhotoFileError(Kind kind, std::string fileName)
    : std::runtime_error(sentence(kind, fileName)), kind_(kind), fileName_(std::move(fileName)) {}

}  // namespace tavimond
