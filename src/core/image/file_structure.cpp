#include "core/image/file_structure.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "core/fs/regular_file.hpp"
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

bool structureFits(int fd, std::uint64_t size) {
  const auto read = [fd](std::uint64_t at, std::size_t count) { return fs::readExactlyAt(fd, at, count); };
  const std::optional<std::string> head = read(0, 32);
  if (!head || sniffFileType(*head) != FileType::png) return true;
  return pngChunksFit(size, read);
}

fs::FileDescriptor openForDecoding(const std::filesystem::path& path) {
  std::optional<fs::RegularFile> file = fs::openRegularFile(path);
  if (!file || file->size == 0 || !structureFits(file->descriptor.get(), file->size)) return {};
  return std::move(file->descriptor);
}

}  // namespace tavimond::image::detail
