#pragma once

#include <cstdint>
#include <string>

namespace tavimond {

// A byte count for people, in decimal units as file managers show file sizes: "Zero KB", "1 byte",
// "999 bytes", "12 KB", "3.5 MB", "3.31 GB". Kilobytes without decimals, megabytes with one, larger
// units with two; trailing zeros are dropped.
std::string byteCountText(std::int64_t bytes);

}  // namespace tavimond
