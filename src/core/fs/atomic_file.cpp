#include "core/fs/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

namespace tavimond::fs {
namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot write", path);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         AtomicWriteOptions options) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  if (options.createParent) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) fail(ec.value(), "cannot create folder", folder);
  }

  std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) fail(errno, "cannot create a temporary file for", target);
  const std::filesystem::path temporary = pattern;

  try {
    // Keep the permissions of the file we replace; a new file gets the usual 0666 & ~umask.
    struct stat existing {};
    mode_t mode;
    if (::stat(target.c_str(), &existing) == 0) {
      mode = existing.st_mode & 07777;
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::fchmod(fd.get(), mode) != 0) fail(errno, "cannot set permissions of", target);
    writeAll(fd.get(), bytes, target);
    if (::fsync(fd.get()) != 0) fail(errno, "cannot flush", target);
    if (::close(fd.release()) != 0) fail(errno, "cannot close", target);
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail(errno, "cannot replace", target);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }

  // Make the rename itself durable.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(errno ? errno : ENOENT, "cannot open", path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail(EIO, "cannot read", path);
  return bytes;
}

}  // namespace tavimond::fs
