#include "core/image/file_type.hpp"

#include <array>
#include <cstdint>

namespace tavimond::image {
namespace {

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The ftyp box's major brand decides, as the HEIF brands are registered: the HEVC image brands make
// a HEIC file, the structural brands a plain HEIF one; AVIF and the rest are something else.
FileType classifyBrand(std::string_view brand) {
  constexpr std::array heic{"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"};
  constexpr std::array heif{"mif1", "msf1", "mif2"};
  for (std::string_view b : heic)
    if (brand == b) return FileType::heic;
  for (std::string_view b : heif)
    if (brand == b) return FileType::heif;
  return FileType::other;
}

}  // namespace

FileType sniffFileType(std::string_view head) {
  auto startsWith = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
  if (startsWith("\xFF\xD8\xFF")) return FileType::jpeg;
  if (startsWith("\x89PNG\r\n\x1A\n")) return FileType::png;
  if (startsWith(std::string_view("II*\0", 4)) || startsWith(std::string_view("MM\0*", 4)))
    return FileType::tiff;
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp" && bigEndian32(head, 0) >= 12)
    return classifyBrand(head.substr(8, 4));
  return FileType::other;
}

}  // namespace tavimond::image
