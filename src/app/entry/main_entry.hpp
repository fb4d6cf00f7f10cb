#pragma once

// The process entry: the first argument decides between the assistant server (--mcp), a headless
// describe or check run (--describe, --check) and the desktop application.

#include <functional>
#include <string>
#include <vector>

namespace tavimond {

namespace MCPEntry {
// The assistant server's starter, stored at start-up by the assistant set-up; empty in a build
// without the assistant server.
extern std::function<void()> starter;
// Runs the starter, or says on standard error that the server is not built in.
void run();
}  // namespace MCPEntry

namespace Main {
// Returns the process's exit code.
int main(int argc, char** argv);
// `arguments` without the program path, the mode first. Prints one JSON document on standard output.
int runHeadless(const std::vector<std::string>& arguments);
// Prints {"error": message, "results": []} and returns `code`.
int printError(const std::string& message, int code);
}  // namespace Main

}  // namespace tavimond
