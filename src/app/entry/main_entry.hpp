#pragma once

// The process entry: the first argument decides between the assistant server (--mcp), a headless
// describe or check run (--describe, --check) and the desktop application.

#include <functional>
#include <string>
#include <vector>

namespace tavimond {

namespace MCPEntry {
// Runs the assistant server's starter, or says on standard error that the server is not built in
// (an empty starter).
void run(const std::function<void()>& starter);
}  // namespace MCPEntry

namespace Main {
// What the program's entry point plugs in: the parts a build may leave out.
struct Wiring {
  std::function<void()> mcpStarter;  // serves the assistant server on standard input and output
  // Runs the desktop application with the process's arguments and returns its exit code. Only this
  // starter may touch a display: the headless and assistant modes never call it.
  std::function<int(int argc, char** argv)> desktop;
};

// Returns the process's exit code.
int main(int argc, char** argv, const Wiring& wiring);
// `arguments` without the program path, the mode first. Prints one JSON document on standard output.
int runHeadless(const std::vector<std::string>& arguments);
// Prints {"error": message, "results": []} and returns `code`.
int printError(const std::string& message, int code);
}  // namespace Main

}  // namespace tavimond
