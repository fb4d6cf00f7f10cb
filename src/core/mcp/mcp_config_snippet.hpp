#pragma once

// The lines a desktop assistant's configuration file needs to start this program's assistant server:
// {"mcpServers": {"tavimond": {"args": ["--mcp"], "command": <program>}}}. The program never reads or
// writes that file; it only names it.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavimond::MCPConfigSnippet {

// Where Claude Desktop keeps its configuration, as shown to the user (the tilde stays).
inline constexpr std::string_view claudeDesktopConfigPath = "~/.config/Claude/claude_desktop_config.json";

// The snippet for one program path: indented, one member per line, keys sorted (so "args" comes before
// "command"), slashes not escaped. Empty when the path cannot be written as JSON (not UTF-8).
std::string json(std::string_view executablePath);

// The running program, or where `install` puts it when the running one cannot be found.
std::filesystem::path executablePath();

}  // namespace tavimond::MCPConfigSnippet
