#pragma once

// The program's side of the assistant mode (--mcp): fills the server's two engine callbacks with the
// headless check and describe, keeps everything but protocol lines off the client's stream, and
// serves standard input and output until the client closes its end.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_support/app_folders.hpp"
#include "core/json/json_writer.hpp"
#include "core/mcp/mcp_server.hpp"

namespace tavimond::MCPSetup {

// The starter the program's entry point plugs into Main::Wiring: runs serve().
std::function<void()> starter();

// Runs the assistant server on standard input and output until the input ends or the client has
// gone. Ignores SIGPIPE and points descriptor 1 at standard error for the rest of the process: only
// a private copy of the original standard output reaches the client.
void serve();

// The stream step of serve(): ignores SIGPIPE, flushes standard output, moves it to a new private
// descriptor (returned, closed on exec) and makes descriptor 1 a copy of standard error. -1 when the
// descriptor cannot be made; nothing is changed then.
int takeProtocolOutput();

// The handler record of the server: checks and describes with the program's folders.
MCPHandlers handlers(const AppFolders& folders);

// One describe call: the model asked for ("small" or "standard"), else the setting "modelID", else the
// one recommended for this computer; the not-downloaded result when it is not installed, without
// calling `progress`. The run works on a thread of its own; this returns when it has ended.
json::Value describe(const std::vector<std::filesystem::path>& photos,
                     const std::optional<std::string>& modelName, const AppFolders& folders,
                     const MCPHandlers::Progress& progress);

}  // namespace tavimond::MCPSetup
