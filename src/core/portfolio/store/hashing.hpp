#pragma once

// Lower-case hexadecimal SHA-256 texts, and the content hash that identifies a photo file.
//
// The content hash is stored with every photo in the portfolio database and photos are found by it
// again, so its input form never changes: the file's first 1,048,576 bytes (fewer for a smaller
// file) followed by "|" and the file's size in decimal digits. Two files share a content hash when
// their first mebibytes and their sizes are equal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavimond::Hashing {

// 64 lower-case hexadecimal digits, two per byte in digest order.
std::string sha256Hex(std::string_view bytes);

// Absent only when the file cannot be opened. A read error counts as no bytes read; the size is the
// file system's, or the number of bytes read when the size cannot be had.
std::optional<std::string> contentHash(const std::filesystem::path& file);

}  // namespace tavimond::Hashing
