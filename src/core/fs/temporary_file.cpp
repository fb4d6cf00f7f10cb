#include "core/fs/temporary_file.hpp"

#include <fcntl.h>
#include <linux/fs.h>  // RENAME_NOREPLACE
#include <stdio.h>     // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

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

}  // namespace

TemporaryFile TemporaryFile::beside(const std::filesystem::path& target) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path candidate = randomNameBeside(target);
    FileDescriptor fd(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd) return TemporaryFile(std::move(candidate), std::move(fd));
    if (errno != EEXIST) fail(errno, "cannot create a temporary file for", target);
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
  fd_.reset();
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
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
  if (fd_.close() != 0) fail(errno, "cannot close", target);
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

void sweepStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds olderThan) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return;
  const std::time_t now = std::time(nullptr);
  for (const std::filesystem::directory_entry& entry : entries) {
    if (!entry.path().filename().string().starts_with(kTemporaryPrefix)) continue;
    struct stat status {};
    // An entry whose date cannot be read counts as made just now.
    const std::time_t changed = ::lstat(entry.path().c_str(), &status) == 0 ? status.st_mtime : now;
    if (now - changed > olderThan.count()) std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace tavimond::fs
