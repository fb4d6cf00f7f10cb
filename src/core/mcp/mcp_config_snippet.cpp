/*
 * Wraps a program path in a JSON value and hands it to the shared writer, turning a write failure
 * into an empty string instead of an exception. A separate lookup supplies the path, with a fixed
 * fallback.
 */
#include "core/mcp/mcp_config_snippet.hpp"

#include "core/app_support/program_files.hpp"
#include "core/build_config.hpp"
#include "core/json/json_writer.hpp"

namespace tavimond::MCPConfigSnippet {

std::string json(std::string_view executablePath) {
  const json::Value snippet = {
      {"mcpServers", {{"tavimond", {{"args", {"--mcp"}}, {"command", std::string(executablePath)}}}}}};
  try {
    return json::write(snippet, {.pretty = true, .escapeSlash = false});
  } catch (const json::WriteError&) {
    return {};
  }
}

std::filesystem::path executablePath() {
  return programFiles::runningProgram().value_or(std::filesystem::path(build::installedProgram));
}

}  // namespace tavimond::MCPConfigSnippet
