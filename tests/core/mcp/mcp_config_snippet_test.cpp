/*
 * Checks the JSON text that registers this program as an MCP server with an assistant, and the two
 * paths that go with it. The text is built from one program path, then parsed back to compare its
 * content and searched as raw text for its layout. Neither check needs a running server.
 */
#include "core/mcp/mcp_config_snippet.hpp"

#include <gtest/gtest.h>

#include "core/json/json_writer.hpp"

namespace tavimond {
namespace {

TEST(MCPConfigSnippet, NamesTheProgramWithPlainSlashes) {
  const std::string path = "/opt/Tavimond/bin/tavimond";
  const std::string text = MCPConfigSnippet::json(path);
  const json::Value snippet = json::parse(text);
  EXPECT_EQ(
      snippet,
      json::parse(
          R"({"mcpServers": {"tavimond": {"args": ["--mcp"], "command": "/opt/Tavimond/bin/tavimond"}}})"));
  EXPECT_LT(text.find("\"args\""), text.find("\"command\""));
  // An escaped slash, \/, parses to the same string as a plain one, so the raw text is searched
  // too.
  EXPECT_NE(text.find("\"" + path + "\""), std::string::npos) << text;
  EXPECT_NE(text.find('\n'), std::string::npos) << "one member per line";
}

TEST(MCPConfigSnippet, OddPathsStayValidJSON) {
  for (const std::string path : {"/home/me/it \"q\" \\ back/tavimond", "/home/été/日本/tavimond"}) {
    const std::string text = MCPConfigSnippet::json(path);
    EXPECT_EQ(json::parse(text)["mcpServers"]["tavimond"]["command"], path) << text;
  }
  EXPECT_NE(MCPConfigSnippet::json("/home/été/tavimond").find("été"), std::string::npos);
  EXPECT_EQ(MCPConfigSnippet::json("/home/\xff/tavimond"), "") << "a path that is not UTF-8 gives no snippet";
}

TEST(MCPConfigSnippet, RunningProgram) {
  EXPECT_EQ(MCPConfigSnippet::executablePath(), std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(MCPConfigSnippet::claudeDesktopConfigPath, "~/.config/Claude/claude_desktop_config.json");
}

}  // namespace
}  // namespace tavimond
