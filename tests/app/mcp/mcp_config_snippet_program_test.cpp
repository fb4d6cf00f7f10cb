// The configuration snippet of the built program, run exactly as a desktop assistant runs it.
#include <gtest/gtest.h>

#include "core/mcp/mcp_config_snippet.hpp"
#include "mcp_child.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

TEST(MCPConfigSnippetProgram, RunAsWrittenItAnswersInitialize) {
  const json::Value entry = json::parse(MCPConfigSnippet::json(TAVIMOND_PROGRAM))["mcpServers"]["tavimond"];
  std::vector<std::string> command = {entry["command"].get<std::string>()};
  for (const auto& argument : entry["args"]) command.push_back(argument.get<std::string>());
  testing::TempDir dir;
  testing::MCPChild server(command, dir / "stderr.txt");
  const json::Value answer = server.request(1, "initialize", {{"protocolVersion", "2025-03-26"}});
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["result"]["serverInfo"]["name"], "tavimond");
  server.closeInput();
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace tavimond
