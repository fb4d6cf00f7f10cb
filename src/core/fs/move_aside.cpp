/*
 * Walks through the caller's candidate names until one rename succeeds: a taken name leads to the
 * next attempt, and other failures end the walk with the reason in `error`.
 */
#include "core/fs/move_aside.hpp"

#include <fcntl.h>     // AT_FDCWD
#include <linux/fs.h>  // RENAME_NOREPLACE
#include <stdio.h>     // renameat2

#include <cerrno>

namespace tavimond::fs {

std::optional<std::filesystem::path> moveAside(
    const std::filesystem::path& file, const std::function<std::filesystem::path(int attempt)>& nameFor,
    std::error_code& error) {
  error.clear();
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    const std::filesystem::path aside = nameFor(attempt);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EEXIST) continue;
    // These two codes are what an unsupported flag or system call gives, so they lead to the
    // fallback below instead of ending the walk.
    if (errno != EINVAL && errno != ENOSYS) {
      error.assign(errno, std::generic_category());
      return std::nullopt;
    }
    // A file system without no-replace renames: test first, then rename.
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as taken too; a plain
    // rename would replace it.
    if (std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) continue;
    if (::rename(file.c_str(), aside.c_str()) == 0) return aside;
    error.assign(errno, std::generic_category());
    return std::nullopt;
  }
  error = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

}  // namespace tavimond::fs
