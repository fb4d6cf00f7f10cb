#include "core/image/source.hpp"

#include "core/fs/regular_file.hpp"
#include "core/image/file_structure.hpp"
#include "core/image/libraries.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tavimond::image {
namespace {

// The bytes a library is handed are the bytes judged: their structure first, then the picture
// library's look at the header.
bool recognisedAsImage(std::string_view bytes) {
  if (!detail::structureFits(bytes)) return false;
  detail::initializeLibraries();
  detail::GObjectPtr<VipsSource> source(vips_source_new_from_memory(bytes.data(), bytes.size()));
  detail::GObjectPtr<VipsImage> header(source ? vips_image_new_from_source(source.get(), "", nullptr)
                                              : nullptr);
  vips_error_clear();
  return header != nullptr;
}

}  // namespace

Source::Source(std::filesystem::path path, std::shared_ptr<const void> storage, std::string_view bytes)
    : path_(std::move(path)),
      storage_(std::move(storage)),
      bytes_(bytes),
      type_(sniffFileType(bytes.substr(0, 32))) {}

std::optional<Source> Source::open(const std::filesystem::path& path) {
  const std::optional<fs::RegularFile> opened = fs::openRegularFile(path);
  if (!opened) return std::nullopt;
  const fs::FileDescriptor& file = opened->descriptor;
  const auto size = static_cast<std::size_t>(opened->size);
  // A file that is no photo is known by its structure, before it is read whole.
  if (!detail::structureFits(file.get(), opened->size)) return std::nullopt;
  // Left uninitialised: the read fills it, and a photo is large enough for a zero-fill to cost.
  std::shared_ptr<char[]> buffer(new char[std::max<std::size_t>(size, 1)]);
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::read(file.get(), buffer.get() + filled, size - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // A file that shrank while being read is judged on what was there.
  const std::string_view bytes(buffer.get(), filled);
  if (!recognisedAsImage(bytes)) return std::nullopt;
  return Source(path, std::move(buffer), bytes);
}

std::optional<Source> Source::map(const std::filesystem::path& path) {
  const std::optional<fs::RegularFile> opened = fs::openRegularFile(path);
  if (!opened || opened->size == 0) return std::nullopt;
  const fs::FileDescriptor& file = opened->descriptor;
  const auto size = static_cast<std::size_t>(opened->size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (data == MAP_FAILED) return std::nullopt;
  std::shared_ptr<const void> mapping(
      data, [length = size](const void* p) { ::munmap(const_cast<void*>(p), length); });
  const std::string_view bytes(static_cast<const char*>(data), size);
  if (!recognisedAsImage(bytes)) return std::nullopt;
  return Source(path, std::move(mapping), bytes);
}

}  // namespace tavimond::image
