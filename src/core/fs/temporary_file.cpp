#include "core/fs/temporary_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>  // RENAME_NOREPLACE
#include <stdio.h>     // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace tavimond::fs {
namespace {

[[noreturn]] void fail(int error, const char* what, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

std::filesystem::path randomNameBeside(const std::filesystem::path& target) {
  static thread_local std::mt19937 random{std::random_device{}()};
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(random()));
  return target.parent_path() / (std::string(kTemporaryPrefix) + digits + "-" + target.filename().string());
}

void syncFolder(const std::filesystem::path& folder) {
  FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

// A lock over the whole file that belongs to this open file (OFD lock): two opens conflict whether they
// are in one process or two, and the kernel drops it with the last descriptor, a killed process's too.
// False with errno set when it is not taken: EAGAIN (or EACCES) when another open holds a conflicting one.
bool lockWhole(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  int result = -1;
  do result = ::fcntl(fd, F_OFD_SETLK, &lock);
  while (result != 0 && errno == EINTR);
  return result == 0;
}

bool heldByAnother() { return errno == EAGAIN || errno == EACCES; }

// The path still names the open file: no sweep removed it between its creation and its lock.
bool stillNamed(int fd, const std::filesystem::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The exact form of the names randomNameBeside gives: the prefix, eight upper-case hexadecimal
// digits, a hyphen and the target's (non-empty) name. A user's ".tavimond-notes" never has it.
bool isTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  if (name.size() < 10 || name[8] != '-') return false;
  for (const char c : name.substr(0, 8))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Removes one entry of `folder` (an open descriptor) when it is a leftover of this program's own: a
// regular file of this user, named once, that no writer holds. The lock is kept until the name is
// gone, so that no writer can take the file up between the test and the removal. A link is never
// followed, and unlinkat without AT_REMOVEDIR cannot remove a folder.
void removeIfLeftover(int folder, const char* name) {
  const FileDescriptor file(
      ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return;
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
      opened.st_nlink != 1)
    return;
  if (!lockWhole(file.get(), F_RDLCK)) return;  // a writer at work, or a file system without locks
  struct stat named {};
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino)
    return;
  ::unlinkat(folder, name, 0);
}

}  // namespace

TemporaryFile TemporaryFile::beside(const std::filesystem::path& target) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path candidate = randomNameBeside(target);
    FileDescriptor fd(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      if (errno != EEXIST) fail(errno, "cannot create a temporary file for", target);
      continue;
    }
    // A sweep may have found the new file before its lock and taken it for a leftover: it removes it,
    // and this write takes another name. A file system without locks leaves the file unlocked; sweeps
    // then leave it alone, and only this write removes it.
    if (!lockWhole(fd.get(), F_WRLCK) && heldByAnother()) continue;
    if (!stillNamed(fd.get(), candidate)) continue;
    return TemporaryFile(std::move(candidate), std::move(fd));
  }
  fail(EEXIST, "cannot create a temporary file for", target);
}

TemporaryFile::TemporaryFile(std::filesystem::path path, FileDescriptor fd)
    : path_(std::move(path)), fd_(std::move(fd)) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      finished_(other.finished_),
      committed_(std::exchange(other.committed_, true)),
      alreadyExists_(other.alreadyExists_) {}

TemporaryFile::~TemporaryFile() {
  // Removed while still locked, so that no sweep looks at it half gone.
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
  fd_.reset();
}

void TemporaryFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO, "cannot write", path_);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TemporaryFile::finish(const std::filesystem::path& target, mode_t newFileMode) {
  if (finished_) return;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    // Another owner can only be kept by a privileged process; the permissions hold either way.
    (void)!::fchown(fd_.get(), existing.st_uid, existing.st_gid);
    if (::fchmod(fd_.get(), existing.st_mode & 07777) != 0) fail(errno, "cannot set permissions of", target);
  } else if (::fchmod(fd_.get(), newFileMode & ~currentUmask() & 07777) != 0) {
    fail(errno, "cannot set permissions of", target);
  }
  if (::fsync(fd_.get()) != 0) fail(errno, "cannot flush", target);
  finished_ = true;
}

void TemporaryFile::commit(const std::filesystem::path& target, Replace replace, mode_t newFileMode) {
  alreadyExists_ = false;
  finish(target, newFileMode);
  const int result = replace == Replace::never
                         ? ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                         : ::rename(path_.c_str(), target.c_str());
  if (result != 0) {
    alreadyExists_ = errno == EEXIST;
    fail(errno, "cannot replace", target);
  }
  committed_ = true;
  // Closed, and so unlocked, only now: an unlocked temporary file is a leftover to every sweep. The
  // bytes are on disk already (fsync), so the close has nothing left to report.
  fd_.reset();
  syncFolder(target.parent_path());
}

mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

void sweepStaleTemporaries(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  // Names first, removals after: a listing that changes under readdir may skip or repeat entries.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && isTemporaryName(entry->d_name))
      names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) removeIfLeftover(::dirfd(listing), name.c_str());
  ::closedir(listing);
}

}  // namespace tavimond::fs
