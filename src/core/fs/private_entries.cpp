/*
 * Creates folders and files with owner-only modes, and strips group and other bits from entries
 * that exist already.
 */
#include "core/fs/private_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/fs/file_descriptor.hpp"

namespace tavimond::fs {

void createPrivateFolders(const std::filesystem::path& folder) {
  // The recursion stops at a folder that exists or at the empty parent of a relative path: for a
  // missing "a/b" it makes "a" first, then "b".
  if (folder.empty() || std::filesystem::is_directory(folder)) return;
  createPrivateFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  // Saved at once, because the is_directory call below may change errno.
  const int failure = errno;
  // Made meanwhile by someone else is fine; a file of that name is not.
  if (failure == EEXIST && std::filesystem::is_directory(folder)) return;
  throw std::system_error(failure == EEXIST ? ENOTDIR : failure, std::generic_category(), folder.string());
}

void createPrivateFile(const std::filesystem::path& file) {
  // O_EXCL makes the test and the creation one step, so an existing file is never opened or
  // changed.
  const FileDescriptor created(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!created && errno != EEXIST) throw std::system_error(errno, std::generic_category(), file.string());
}

void makePrivate(const std::filesystem::path& entry) {
  struct stat status {};
  if (::stat(entry.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    throw std::system_error(errno, std::generic_category(), entry.string());
  }
  if ((status.st_mode & 077) == 0) return;
  // The mask keeps the owner's bits and the set-id and sticky bits: 02750 becomes 02700. ENOENT
  // means the entry vanished after the stat.
  if (::chmod(entry.c_str(), status.st_mode & 07700) != 0 && errno != ENOENT)
    throw std::system_error(errno, std::generic_category(), entry.string());
}

}  // namespace tavimond::fs
