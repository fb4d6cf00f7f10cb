#include "core/image/source.hpp"

#include "core/fs/file_descriptor.hpp"
#include "core/image/file_structure.hpp"
#include "core/image/libraries.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace tavimond::image {
namespace {

// Opened without waiting: a FIFO would block the open for ever (it is refused as not regular below).
fs::FileDescriptor openForReading(const std::filesystem::path& path) {
  return fs::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// The size of a regular file; none for anything else.
std::optional<std::size_t> regularFileSize(const fs::FileDescriptor& file) {
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::size_t>(status.st_size);
}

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
  const fs::FileDescriptor file = openForReading(path);
  const std::optional<std::size_t> size = regularFileSize(file);
  if (!size) return std::nullopt;
  // Left uninitialised: the read fills it, and a photo is large enough for a zero-fill to cost.
  std::shared_ptr<char[]> buffer(new char[std::max<std::size_t>(*size, 1)]);
  std::size_t filled = 0;
  while (filled < *size) {
    const ssize_t n = ::read(file.get(), buffer.get() + filled, *size - filled);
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
  const fs::FileDescriptor file = openForReading(path);
  const std::optional<std::size_t> size = regularFileSize(file);
  if (!size || *size == 0) return std::nullopt;
  void* data = ::mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (data == MAP_FAILED) return std::nullopt;
  std::shared_ptr<const void> mapping(
      data, [length = *size](const void* p) { ::munmap(const_cast<void*>(p), length); });
  const std::string_view bytes(static_cast<const char*>(data), *size);
  if (!recognisedAsImage(bytes)) return std::nullopt;
  return Source(path, std::move(mapping), bytes);
}

}  // namespace tavimond::image
