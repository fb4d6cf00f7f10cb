// The assistant server's own cost per line: handle() of ping and tools/list beside a bare parse and
// dump of the same line, the floor any JSON-RPC server pays. A round trip should stay well under 1 ms.
#include <benchmark/benchmark.h>

#include "core/mcp/mcp_server.hpp"

namespace {

const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const char* kList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

tavimond::MCPServer& server() {
  static tavimond::MCPServer instance({}, "1.0", 8 << 20);
  return instance;
}

void BM_BareParseAndDump(benchmark::State& state, const char* line) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(line).dump());
}

void BM_Handle(benchmark::State& state, const char* line) {
  for (auto _ : state) benchmark::DoNotOptimize(server().handle(line));
}

BENCHMARK_CAPTURE(BM_BareParseAndDump, ping, kPing);
BENCHMARK_CAPTURE(BM_Handle, ping, kPing);
BENCHMARK_CAPTURE(BM_BareParseAndDump, toolsList, kList);
BENCHMARK_CAPTURE(BM_Handle, toolsList, kList);

}  // namespace

BENCHMARK_MAIN();
