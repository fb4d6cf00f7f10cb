#pragma once

// What every transport checks of the file it sends: its size here before the transfer, and the size
// on the server after it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tavimond {

// The size of a local file to send, or TransportError(localFile) naming the file.
std::int64_t localFileSize(const std::filesystem::path& local);

// Nothing when the server holds `sent` bytes under `name` after an upload it took; else
// TransportError(verifyFailed) saying what it holds, or TransportError(renamed) when it holds no file
// of that name (a server that stores names its own way: " lead.jpg" as "_lead.jpg"; sending again
// would not change that).
void checkSizeOnServer(std::optional<std::int64_t> onServer, std::int64_t sent, std::string_view name);

}  // namespace tavimond
