#pragma once

// Internal to the image layer: the walk of a photo's container (PNG chunks, JPEG segments, HEIF
// boxes and items, the links between Exif directories) that runs before any library is handed the
// file. The libraries bound what they read per chunk or per item, if at all; this walk bounds the
// file as a whole, so that many pieces each under a library's limit cannot add up to gigabytes or
// minutes. It reads only the structure and the metadata, never the picture.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavimond::image::detail {

// All the metadata of one file together, in bytes as the libraries hold them (text chunks inflated, an
// item counted once for each time an extent names its bytes, every segment before a JPEG's picture):
// room for the largest XMP packet (kMaxXmpPacketBytes) and as much again for the rest.
inline constexpr std::uint64_t kMaxMetadataBytesPerFile = std::uint64_t{32} << 20;
// More segments before a JPEG's picture than any photo has (a 16 MiB extended XMP packet takes 257).
inline constexpr std::uint64_t kMaxJpegSegments = 65536;
// Exif directories of one block: IFD0, its thumbnail's IFD1, the Exif, GPS and interoperability
// directories and a few SubIFDs are what cameras write.
inline constexpr std::size_t kMaxExifDirectories = 256;

// A file's bytes by offset, from memory or from an open descriptor (read through a small window, so
// that a walk of many small pieces costs few reads).
class FileWindow {
 public:
  static FileWindow of(std::string_view bytes) { return FileWindow(bytes, -1, bytes.size()); }
  static FileWindow of(int fd, std::uint64_t size) { return FileWindow({}, fd, size); }

  std::uint64_t size() const { return size_; }
  // Exactly `count` bytes from `at` on; none when the file ends before them or a read fails.
  std::optional<std::string> read(std::uint64_t at, std::size_t count) const;

 private:
  FileWindow(std::string_view bytes, int fd, std::uint64_t size) : bytes_(bytes), fd_(fd), size_(size) {}

  std::string_view bytes_;
  int fd_;
  std::uint64_t size_;
  mutable std::string cache_;
  mutable std::uint64_t cacheAt_ = 0;
};

// What a file's metadata has taken so far against kMaxMetadataBytesPerFile.
class MetadataBudget {
 public:
  // Throws DamagedFile naming `what` when `bytes` more would pass the bound.
  void charge(std::uint64_t bytes, std::string_view what);
  std::uint64_t remaining() const { return kMaxMetadataBytesPerFile - used_; }

 private:
  std::uint64_t used_ = 0;
};

// The number of bytes the zlib stream of `length` bytes at `at` inflates to, counted without holding
// them and stopped as soon as it passes `limit` (then some count above `limit`). With `out`, the bytes
// themselves are kept there. A stream that is damaged counts what came out before the damage.
std::uint64_t inflatedSize(const FileWindow& file, std::uint64_t at, std::uint64_t length,
                           std::uint64_t limit, std::string* out = nullptr);

// The container walks. False when the file is not the format its first bytes say (a structure that
// runs past the end of the file, or is no structure at all); throws DamagedFile when it is, but holds
// more than the bounds allow or Exif directories that link in a loop.
bool pngStructureFits(const FileWindow& file);
bool jpegStructureFits(const FileWindow& file);
bool heifStructureFits(const FileWindow& file);

// False when the Exif directories of a TIFF structure (IFD0 onwards, with their Exif, GPS,
// interoperability and SubIFD links) reach one directory twice or number more than
// kMaxExifDirectories. Directories that lie outside the data end their branch, as readers skip them.
bool exifLinksFit(std::string_view tiff);

// A PNG reduced to what a metadata reader looks at: the signature, the header chunk, the text, Exif
// and colour profile chunks in their order, and the end chunk. Compressed text comes inflated (a zTXt
// chunk as tEXt, an iTXt chunk uncompressed), so that a reader with a lower bound on inflating than
// this program's still reads every packet. The file must have passed pngStructureFits.
std::string pngMetadataView(const FileWindow& file);

// A PNG without its text chunks, for the picture library: it inflates every text chunk each time it
// opens a file, and reads none of them for the picture. The file must have passed pngStructureFits.
std::string pngPictureView(const FileWindow& file);

// A JPEG up to and with its start-of-scan segment, followed by an end-of-image marker: all that a
// metadata reader looks at. None when there is no start of scan. The file must have passed
// jpegStructureFits.
std::optional<std::string> jpegMetadataView(const FileWindow& file);

}  // namespace tavimond::image::detail
