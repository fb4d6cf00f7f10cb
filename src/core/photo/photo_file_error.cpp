/*
 * Builds the error for a failed photo read or write from its kind and the file name. The
 * constructor derives both the sentence for the user and the project-wide ErrorKind from the same
 * kind, so the two cannot disagree.
 */
#include "core/photo/photo_file_error.hpp"

namespace tavimond {
namespace {

std::string sentence(PhotoFileError::Kind kind, const std::string& name) {
  switch (kind) {
    case PhotoFileError::Kind::unreadable: return "Tavimond could not read " + name + ".";
    case PhotoFileError::Kind::unsupported:
      return name + " is in a format Tavimond cannot write metadata into. Export it as JPEG or TIFF first.";
    case PhotoFileError::Kind::writeFailed:
      return "Tavimond could not save the metadata into " + name + ". The original file was not changed.";
    case PhotoFileError::Kind::damagedMetadata:
      return "Tavimond did not save the metadata into " + name +
             ": part of the file is damaged and would have been lost. The original file was not changed.";
    case PhotoFileError::Kind::readOnly:
      return "Tavimond did not save the metadata into " + name +
             ": the file is read-only. It was not changed.";
  }
  // The switch has no default, so compilers can warn when a new kind lacks a case; only a value
  // outside the enum gets here.
  return {};
}

ErrorKind errorKindOf(PhotoFileError::Kind kind) {
  switch (kind) {
    case PhotoFileError::Kind::unreadable: return ErrorKind::damaged;
    case PhotoFileError::Kind::unsupported: return ErrorKind::unsupported;
    case PhotoFileError::Kind::writeFailed: return ErrorKind::io;
    // Shares its ErrorKind with unreadable, so only kind() tells them apart.
    case PhotoFileError::Kind::damagedMetadata: return ErrorKind::damaged;
    case PhotoFileError::Kind::readOnly: return ErrorKind::permissionDenied;
  }
  return ErrorKind::internal;
}

}  // namespace

// The base is initialised before the members, so sentence() reads fileName before it is moved into
// fileName_.
PhotoFileError::PhotoFileError(Kind kind, std::string fileName, std::string detail)
    : Error(errorKindOf(kind), sentence(kind, fileName), std::move(detail)),
      kind_(kind),
      fileName_(std::move(fileName)) {}

}  // namespace tavimond
