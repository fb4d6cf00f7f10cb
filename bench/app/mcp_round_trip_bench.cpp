// `tavimond --mcp` over pipes with one request in flight, as an assistant uses it: ping and
// fit_keywords round trips, and check_photos on one 24-megapixel JPEG beside the same check called in
// this process and `tavimond --check` of the same photo (which pays a process start as well).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../core/bench_photos.hpp"
#include "engine/headless/headless.hpp"

namespace {

class Server {
 public:
  Server() {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      // The program's state in the benchmark's own folder, never the user's.
      const std::string home = (tavimond::bench::benchFolder() / "home").string();
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
      ::execl(TAVIMOND_PROGRAM, TAVIMOND_PROGRAM, "--mcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Server() {
    ::close(input_);
    ::close(output_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Sends one line and reads the one answer line back.
  bool roundTrip(const std::string& line) {
    if (::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    for (;;) {
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        pending_.erase(0, end + 1);
        return true;
      }
      char buffer[65536];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

void run(benchmark::State& state, const std::string& line) {
  Server server;
  for (auto _ : state) {
    if (!server.roundTrip(line)) state.SkipWithError("the server did not answer");
  }
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Ping(benchmark::State& state) { run(state, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"); }

void BM_FitKeywords(benchmark::State& state) {
  std::string keywords;
  for (int i = 0; i < 30; ++i) keywords += (i ? ", keyword " : "keyword ") + std::to_string(i);
  run(state,
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"fit_keywords","arguments":{"keywords":")" +
          keywords + "\"}}}\n");
}

const std::string& photo() {
  static const std::string path = tavimond::bench::noisePhotos(1).front().string();
  return path;
}

void BM_CheckPhotosOne24MP(benchmark::State& state) {
  run(state,
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"check_photos","arguments":{"paths":[")" +
          photo() + "\"]}}}\n");
}

// The check alone, in this process: what check_photos adds is its time minus this one.
void BM_HeadlessChecksOne24MP(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavimond::Headless::checks(photo(), std::nullopt));
}

void BM_CheckCommandOne24MP(benchmark::State& state) {
  const std::string command = "'" TAVIMOND_PROGRAM "' --check '" + photo() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("tavimond --check failed");
  }
}

BENCHMARK(BM_Ping)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FitKeywords)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CheckPhotosOne24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HeadlessChecksOne24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CheckCommandOne24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
