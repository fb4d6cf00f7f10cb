#pragma once

// The computer's physical memory, which picks the recommended vision model.

#include <cstdint>

namespace tavimond {

// Bytes of physical memory; 0 when the system does not say.
std::uint64_t physicalMemory();

}  // namespace tavimond
