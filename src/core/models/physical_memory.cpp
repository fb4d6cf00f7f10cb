/*
 * Computes the memory size as the number of physical pages times the page size.
 */
#include "core/models/physical_memory.hpp"

#include <unistd.h>

namespace tavimond {

std::uint64_t physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 on failure, so the signs are tested before the unsigned casts.
  return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                   : 0;
}

}  // namespace tavimond
