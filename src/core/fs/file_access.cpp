/*
 * Thin wrappers over Linux calls for checking write access, renaming without overwriting, swapping
 * two entries and making a private folder. The ordinary answers "no" and "name taken" come back as
 * false, while other failures of the moves and the folder creation throw with the errno value.
 */
#include "core/fs/file_access.hpp"

#include <fcntl.h>
#include <linux/fs.h>  // RENAME_NOREPLACE, RENAME_EXCHANGE
#include <stdio.h>     // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/fs/temporary_file.hpp"

namespace tavimond::fs {

bool userMayWrite(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return false;
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  // AT_EACCESS asks for the effective user and group, the ones a real write would use; the default
  // is the real ones.
  return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

bool renameExclusively(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // The kernel checks and renames in one step, so no other process can take the name in between.
  if (errno == EEXIST) return false;
  throw std::system_error(errno, std::generic_category(), "cannot rename to " + to.string());
}

void exchangeEntries(const std::filesystem::path& first, const std::filesystem::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return;
  throw std::system_error(errno, std::generic_category(), "cannot exchange with " + second.string());
}

std::filesystem::path createPrivateFolder(const std::filesystem::path& parent) {
  // mkdtemp needs the six X at the end and overwrites them in place, so the string must be
  // writable and holds the finished path afterwards.
  std::string pattern = (parent / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot create a folder in " + parent.string());
  }
  return pattern;
}

}  // namespace tavimond::fs
