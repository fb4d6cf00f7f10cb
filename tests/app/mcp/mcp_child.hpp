#pragma once

// `tavimond --mcp` as a child process over real pipes, without a display, HOME and the XDG folders
// in the test's temporary home.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/json_writer.hpp"

namespace tavimond::testing {

class MCPChild {
 public:
  explicit MCPChild(const std::filesystem::path& stderrFile);
  // Runs `command` (a program path and its arguments) in place of `tavimond --mcp`; `nonBlocking`
  // puts the child's standard input and output in non-blocking mode, as some parents leave them.
  MCPChild(const std::vector<std::string>& command, const std::filesystem::path& stderrFile,
           bool nonBlocking = false);
  ~MCPChild();
  MCPChild(const MCPChild&) = delete;
  MCPChild& operator=(const MCPChild&) = delete;

  void send(const std::string& line);
  // The next line of standard output without its line feed; empty at its end.
  std::string readLine();
  json::Value request(int id, const std::string& method, const json::Value& params);
  // The tool result of a tools/call.
  json::Value callTool(int id, const std::string& name, const json::Value& arguments);
  void closeInput();
  void closeOutputReader();
  // Waits for the process: its exit code, or 128 + the signal that ended it.
  int wait();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

// The text of a tool result, parsed as JSON.
json::Value resultText(const json::Value& toolResult);

}  // namespace tavimond::testing
