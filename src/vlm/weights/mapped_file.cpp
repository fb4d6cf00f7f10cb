#include "vlm/weights/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "vlm/weights/model_file.hpp"
#include "vlm/weights/weights_error.hpp"

namespace tavimond::vlm {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int error) {
  throw WeightsError(path.string() + ": " + what + ": " + std::strerror(error));
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
  // Opened as a file of its model folder: a link out of the folder, a FIFO or a device is refused.
  fs::FileDescriptor file;
  try {
    file = openModelFile(path.parent_path(), path.filename());
  } catch (const ModelFileError& error) {
    throw WeightsError(error.what(), error.errorKind(), error.detail());
  }
  const int fd = file.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail(path, "cannot read its size", errno);
  if (info.st_size <= 0) throw WeightsError(path.string() + ": not a regular, non-empty file");
  void* mapping = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  const int error = errno;
  file.reset();  // the mapping keeps the file alive
  if (mapping == MAP_FAILED) fail(path, "cannot map", error);
  data_ = static_cast<const std::byte*>(mapping);
  size_ = static_cast<std::size_t>(info.st_size);
  // Weights are read whole on every decoded token: start reading the file in now, and let the kernel back
  // it with huge pages where it can (fewer TLB misses while streaming). Both are hints; failure is harmless.
  ::madvise(mapping, size_, MADV_WILLNEED);
  ::madvise(mapping, size_, MADV_HUGEPAGE);
  // Every page is read by the first caption anyway: map them all now, while the model loads, rather than
  // take a fault per few pages inside the first image's products (where the threads also contend for
  // the same mapping). Where the kernel lacks it the pages are simply mapped on first touch.
  ::madvise(mapping, size_, MADV_POPULATE_READ);
}

MappedFile::~MappedFile() { unmap(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void MappedFile::unmap() noexcept {
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace tavimond::vlm
