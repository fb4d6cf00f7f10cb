// libFuzzer target for the assistant server's line handling (built by scripts/fuzz.sh mcp). Any line
// gets at most one answer, and that answer is one line of valid JSON. The engine callbacks are stubs;
// the tools that read files only ever see paths the input names.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/mcp/mcp_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tavimond::MCPServer server(
      {[](const std::filesystem::path&) { return tavimond::json::Value::object(); },
       [](const auto&, const auto&, const auto&) { return tavimond::json::Value::object(); }},
      "1.0", 1 << 20);
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> answer = server.handle(line, [](std::string_view) { return true; });
  if (!answer) return 0;
  if (answer->find('\n') != std::string::npos) std::abort();
  const auto parsed = tavimond::json::Value::parse(*answer, nullptr, false);
  if (parsed.is_discarded()) std::abort();
  return 0;
}
