#include "core/image/file_structure.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "core/image/file_type.hpp"

namespace tavimond::image::detail {
namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1A\n", 8};

// Walks a PNG's chunks: each header read through `read(at, 8)`, each chunk's data skipped by its
// length. True when every chunk up to IEND lies within `size` bytes; a file that ends before IEND
// holds no more chunks that could claim anything, and passes (its decoder reports it cut short).
template <typename Read>
bool pngChunksFit(std::uint64_t size, Read read) {
  for (std::uint64_t at = kPngSignature.size(); size - at >= 8;) {
    const std::optional<std::string> header = read(at, 8);
    if (!header) return true;
    std::uint64_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>((*header)[i]);
    // Length, type, data and CRC.
    if (length > size - at - 8 || size - at - 8 - length < 4) return false;
    if (header->substr(4, 4) == "IEND") return true;
    at += 12 + length;
  }
  return true;
}

}  // namespace

bool structureFits(std::string_view bytes) {
  if (sniffFileType(bytes.substr(0, 32)) != FileType::png) return true;
  return pngChunksFit(bytes.size(), [&](std::uint64_t at, std::size_t count) -> std::optional<std::string> {
    return std::string(bytes.substr(at, count));
  });
}

bool structureFits(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return true;
  const auto read = [fd](std::uint64_t at, std::size_t count) -> std::optional<std::string> {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      done += static_cast<std::size_t>(n);
    }
    return bytes;
  };
  const std::optional<std::string> head = read(0, 32);
  if (!head || sniffFileType(*head) != FileType::png) return true;
  return pngChunksFit(static_cast<std::uint64_t>(status.st_size), read);
}

fs::FileDescriptor openForDecoding(const std::filesystem::path& path) {
  fs::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
      !structureFits(file.get()))
    return {};
  return file;
}

}  // namespace tavimond::image::detail
