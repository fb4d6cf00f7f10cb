#pragma once

// What every transport checks of the file it sends: its size here before the transfer, and the size
// on the server after it.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavimond {

// The size of a local file to send, or TransportError(localFile) naming the file.
std::int64_t localFileSize(const std::filesystem::path& local);

// Nothing when the server holds `sent` bytes; else TransportError(verifyFailed) saying what it holds.
void checkSizeOnServer(std::optional<std::int64_t> onServer, std::int64_t sent);

}  // namespace tavimond
