/*
 * Opens or creates the lock file and asks for the lock without blocking; the returned descriptor
 * carries the lock, so the caller must keep it for as long as the claim should hold.
 */
#include "core/fs/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace tavimond::fs {

std::optional<FileDescriptor> tryLockFile(const std::filesystem::path& file) {
  FileDescriptor lock(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) throw std::system_error(errno, std::generic_category(), file.string());
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    // A signal may interrupt the call before it decides, so EINTR alone goes round again.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), file.string());
  }
  return lock;
}

}  // namespace tavimond::fs
