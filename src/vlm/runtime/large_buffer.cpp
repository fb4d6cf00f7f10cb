#include "vlm/runtime/large_buffer.hpp"

#include <sys/mman.h>

#include <unistd.h>

#include <cstdint>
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

void mapForWriting(void* data, std::size_t bytes) noexcept {
  if (data == nullptr || bytes == 0) return;
  // The first and last pages hold the start and end of the memory, so the whole pages lie in its mapping.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes + page - 1) / page * page;
  // Whole huge pages inside it first: fewer pages to clear and map.
  const auto hugeBegin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) / kHugePage * kHugePage;
  const auto hugeEnd = (reinterpret_cast<std::uintptr_t>(data) + bytes) / kHugePage * kHugePage;
  if (hugeEnd > hugeBegin) ::madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace tavimond::vlm
