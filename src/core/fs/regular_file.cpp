/*
 * Opens a path for reading only if it proves to be a regular file, and reads fixed ranges from a
 * descriptor in full or not at all.
 */
#include "core/fs/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavimond::fs {

std::optional<RegularFile> openRegularFile(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  // fstat asks the open descriptor, not the path, so type and size belong to the very file that
  // was opened.
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return RegularFile{std::move(file), static_cast<std::uint64_t>(status.st_size)};
}

std::optional<std::string> readExactlyAt(int fd, std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file: a partial range is dropped, not returned short.
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace tavimond::fs
