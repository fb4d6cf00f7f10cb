#include "vlm/weights/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vlm/weights/model_file.hpp"
#include "vlm/weights/weights_error.hpp"

namespace tavimond::vlm {
namespace {

// Reads one byte of every page of the mapping, on up to eight threads for a large file.
void touchEveryPage(const std::byte* data, std::size_t size) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kBytesPerThread = std::size_t{256} << 20;
  const std::size_t pages = (size + kPage - 1) / kPage;
  const auto touch = [data](std::size_t first, std::size_t end) {
    unsigned char sum = 0;
    for (std::size_t page = first; page < end; ++page)
      sum ^= static_cast<unsigned char>(*static_cast<const volatile std::byte*>(data + page * kPage));
    asm volatile("" : : "r"(sum));
  };
  const std::size_t threads = std::clamp<std::size_t>(
      size / kBytesPerThread, 1, std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(touch, pages * t / threads, pages * (t + 1) / threads);
    } catch (const std::exception&) {  // no thread to spare: this one reads that part too
      touch(pages * t / threads, pages * (t + 1) / threads);
    }
  }
  touch(0, pages / threads);
  for (auto& helper : helpers) helper.join();
}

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
  // Even so, on a virtual machine that shadows the page tables the first read of each page through the
  // mapping still traps to the host (about 1.5 us a page, a gigabyte in 0.4 s, and the threads of a
  // product queue for it): read every page once here, so the load pays for it instead of the first image.
  touchEveryPage(data_, size_);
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
