/*
 * Bounded reading for the format scanners: a window over a file or a block of memory, a running
 * budget for metadata, a counting inflater and a check of Exif directory links. A scanner reads
 * through FileWindow, has inflatedSize measure compressed data without keeping it unless asked,
 * and charges the result to one MetadataBudget per file. Going over the budget throws, while the
 * other functions report through their return values.
 */
#include "core/image/structure_scan.hpp"

#include <zlib.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/fs/regular_file.hpp"
#include "core/image/metadata_edit.hpp"
#include "core/image/tiff_structure.hpp"

namespace tavimond::image::detail {
namespace {

constexpr std::size_t kWindowBytes = 64 * 1024;

// The Exif directory links: Exif, GPS, interoperability and SubIFDs.
constexpr std::uint16_t kExifLink = 0x8769, kGpsLink = 0x8825, kInteropLink = 0xA005, kSubIfds = 0x014A;

}  // namespace

std::optional<std::string> FileWindow::read(std::uint64_t at, std::size_t count) const {
  // Subtracting after the first test keeps a huge offset or count from wrapping round, as at +
  // count could.
  if (at > size_ || size_ - at < count) return std::nullopt;
  if (fd_ < 0) return std::string(bytes_.substr(at, count));
  if (count > kWindowBytes) return fs::readExactlyAt(fd_, at, count);
  if (at < cacheAt_ || at + count > cacheAt_ + cache_.size()) {
    // Reads ahead from the requested offset, so small reads that move forward share one system
    // call. In a file of 100,000 bytes, 8 bytes at 90,000 load the last 10,000, and a read at
    // 90,012 comes from the cache.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, size_ - at));
    std::optional<std::string> window = fs::readExactlyAt(fd_, at, want);
    if (!window) return std::nullopt;
    cache_ = std::move(*window);
    cacheAt_ = at;
  }
  return cache_.substr(static_cast<std::size_t>(at - cacheAt_), count);
}

void MetadataBudget::charge(std::uint64_t bytes, std::string_view what) {
  // Tested before adding, so a refused charge leaves the total unchanged.
  if (bytes > remaining())
    throw DamagedFile(std::string(what) + ": the file's metadata comes to more than " +
                      std::to_string(kMaxMetadataBytesPerFile) + " bytes");
  used_ += bytes;
}

// Returns the bytes produced, stopping soon after they pass the limit: a result above it means
// "too much", not the full size. Damaged or truncated data ends the count early without an error.
std::uint64_t inflatedSize(const FileWindow& file, std::uint64_t at, std::uint64_t length,
                           std::uint64_t limit, std::string* out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  std::uint64_t produced = 0;
  std::vector<unsigned char> buffer(kWindowBytes);
  int status = Z_OK;
  for (std::uint64_t done = 0; done < length && status == Z_OK && produced <= limit;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, length - done));
    std::optional<std::string> input = file.read(at + done, piece);
    if (!input) break;
    done += piece;
    stream.next_in = reinterpret_cast<Bytef*>(input->data());
    stream.avail_in = static_cast<uInt>(input->size());
    // Repeats while the output buffer comes back full, since more may be waiting. If the input
    // ended exactly there, the extra call makes no progress and gives Z_BUF_ERROR.
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      status = inflate(&stream, Z_NO_FLUSH);
      const std::size_t made = buffer.size() - stream.avail_out;
      produced += made;
      if (out != nullptr && produced <= limit)
        out->append(reinterpret_cast<const char*>(buffer.data()), made);
    } while (status == Z_OK && stream.avail_out == 0 && produced <= limit);
    if (status == Z_BUF_ERROR) status = Z_OK;  // all input taken: the next piece goes on
  }
  inflateEnd(&stream);
  return produced;
}

// Walks the directories with an explicit stack, so deep nesting cannot exhaust the call stack.
// Data that does not open as TIFF has no links to follow and passes.
bool exifLinksFit(std::string_view tiff) {
  const std::optional<TiffReader> reader = TiffReader::open(tiff);
  if (!reader) return true;
  std::set<std::uint32_t> seen;
  std::vector<std::uint32_t> pending{reader->firstDirectory()};
  while (!pending.empty()) {
    const std::uint32_t offset = pending.back();
    pending.pop_back();
    if (offset == 0) continue;
    // An offset reached twice fails, whether through a loop or two links to one directory.
    if (!seen.insert(offset).second || seen.size() > kMaxExifDirectories) return false;
    const std::optional<TiffDirectory> directory = reader->directory(offset);
    if (!directory) continue;
    pending.push_back(directory->next);
    for (const TiffEntry& entry : directory->entries) {
      if (entry.tag == kExifLink || entry.tag == kGpsLink || entry.tag == kInteropLink) {
        pending.push_back(entry.value);
      } else if (entry.tag == kSubIfds) {
        // The entry's count comes from the file, so the directory limit also bounds this loop.
        for (std::uint32_t i = 0; i < entry.count && i <= kMaxExifDirectories; ++i) {
          // Type 13 (IFD) is laid out as LONG.
          TiffEntry asLong = entry;
          asLong.type = 4;
          if (const std::optional<std::uint32_t> link = reader->arrayValue(asLong, i))
            pending.push_back(*link);
        }
      }
      if (pending.size() > kMaxExifDirectories * 2) return false;
    }
  }
  return true;
}

}  // namespace tavimond::image::detail
