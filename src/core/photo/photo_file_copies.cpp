/*
 * Finds a free path for a photo's copy and passes the cleanup of stale temporary files on to the
 * fs module. The name search compares resolved folders first, then tries numbered names until one
 * is not taken.
 */
#include "core/fs/temporary_file.hpp"
#include "core/photo/photo_file.hpp"

namespace tavimond::PhotoFile {
namespace {

std::filesystem::path resolved(const std::filesystem::path& folder) {
  // weakly_canonical also accepts a path whose last parts do not exist; if it fails, the path is
  // only cleaned up as text.
  std::error_code ec;
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), ec);
  return ec ? std::filesystem::absolute(folder).lexically_normal() : path;
}

// Any entry counts as taken, a dangling symbolic link too: a copy never lands on one.
bool taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::optional<std::filesystem::path> copyDestination(const std::filesystem::path& photo,
                                                     const std::filesystem::path& folder) {
  const std::filesystem::path target = resolved(folder);
  if (target == resolved(photo.parent_path().empty() ? "." : photo.parent_path())) return std::nullopt;
  const std::filesystem::path name = photo.filename();
  std::filesystem::path candidate = target / name;
  const std::string base = name.stem().string();
  const std::string extension = name.extension().string();  // with its dot, or empty
  // With beach.jpg and beach-2.jpg present, the loop stops at beach-3.jpg. The name is not
  // reserved, so another process can still take it afterwards.
  for (int n = 2; taken(candidate); ++n) candidate = target / (base + "-" + std::to_string(n) + extension);
  return candidate;
}

void removeStaleTemporaries(const std::filesystem::path& folder) { fs::sweepStaleTemporaries(folder); }

}  // namespace tavimond::PhotoFile
