#include "vlm/runtime/large_buffer.hpp"

#include <sys/mman.h>

#include <new>

namespace tavimond::vlm {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallAlignment = 64;

std::align_val_t alignmentFor(std::size_t bytes) {
  return std::align_val_t{bytes >= kHugePage ? kHugePage : kSmallAlignment};
}

}  // namespace

std::byte* allocateLarge(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  auto* data = static_cast<std::byte*>(::operator new(bytes, alignmentFor(bytes)));
  // A hint: where huge pages are off or unavailable the memory is simply backed by small ones.
  if (bytes >= kHugePage) ::madvise(data, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
  return data;
}

void freeLarge(std::byte* data, std::size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  ::operator delete(data, alignmentFor(bytes));
}

}  // namespace tavimond::vlm
