/*
 * Chooses a structure check by the file's first bytes and runs it on memory or an open descriptor
 * through the same FileWindow type; openForDecoding puts that check between opening a file and
 * handing it out.
 */
#include "core/image/file_structure.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "core/fs/regular_file.hpp"
#include "core/image/file_type.hpp"
#include "core/image/metadata_edit.hpp"
#include "core/image/structure_scan.hpp"

namespace tavimond::image::detail {
namespace {

bool fits(const FileWindow& file) {
  // Asking for no more than the file holds lets a file under 32 bytes be sniffed on what it has.
  const std::optional<std::string> head = file.read(0, std::min<std::uint64_t>(32, file.size()));
  if (!head) return false;
  switch (sniffFileType(*head)) {
    case FileType::png: return pngStructureFits(file);
    case FileType::jpeg: return jpegStructureFits(file);
    case FileType::heic:
    case FileType::heif: return heifStructureFits(file);
    case FileType::tiff: return true;
    // Leaves the switch for the ftyp test below, which passes files with no ftyp mark without a
    // structure check.
    case FileType::other: break;
  }
  // AVIF and the other HEIF brands go to the same reader.
  return head->size() < 12 || head->substr(4, 4) != "ftyp" || heifStructureFits(file);
}

}  // namespace

bool structureFits(std::string_view bytes) { return fits(FileWindow::of(bytes)); }

bool structureFits(int fd, std::uint64_t size) { return fits(FileWindow::of(fd, size)); }

std::optional<fs::RegularFile> openForDecoding(const std::filesystem::path& path) {
  std::optional<fs::RegularFile> file = fs::openRegularFile(path);
  if (!file || file->size == 0) return std::nullopt;
  try {
    if (!structureFits(file->descriptor.get(), file->size)) return std::nullopt;
  } catch (const DamagedFile&) {
    return std::nullopt;
  }
  return file;
}

}  // namespace tavimond::image::detail
