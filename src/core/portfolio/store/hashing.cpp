/*
 * Hashes byte strings and photo files: for a file, one descriptor serves both the bounded read of
 * its head and the size query, and both results go into one running SHA-256 digest.
 */
#include "core/portfolio/store/hashing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/base/sha256.hpp"
#include "core/fs/file_descriptor.hpp"

namespace tavimond::Hashing {
namespace {

constexpr std::size_t kHeadBytes = 1024 * 1024;

// Up to kHeadBytes from the start; a read error counts as no bytes.
std::vector<char> readHead(int fd) {
  std::vector<char> head(kHeadBytes);
  std::size_t filled = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the buffer is full or
  // a count of 0 marks the end of the file.
  while (filled < head.size()) {
    const ssize_t count = ::read(fd, head.data() + filled, head.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      filled = 0;
      break;
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  head.resize(filled);
  return head;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) { return Sha256::hexDigestOf(bytes); }

std::optional<std::string> contentHash(const std::filesystem::path& file) {
  const fs::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor) return std::nullopt;
  const std::vector<char> head = readHead(descriptor.get());
  struct stat status {};
  const std::uint64_t size = ::fstat(descriptor.get(), &status) == 0 && status.st_size >= 0
                                 ? static_cast<std::uint64_t>(status.st_size)
                                 : head.size();
  Sha256 digest;
  digest.update(head.data(), head.size());
  // A file holding just the five bytes hello is digested as hello|5, and two files with equal
  // heads but different sizes still get different input.
  digest.update("|" + std::to_string(size));
  return digest.hexDigest();
}

}  // namespace tavimond::Hashing
