// The upload queue's own cost with 1,000 photo jobs of one agency: enqueue (header reads included),
// one scheduling pass, one save of the queue file, and whole runs through a transport that answers
// at once. Targets: enqueue under 2 s, a scheduling pass under 1 ms, a save under 20 ms. The
// baseline is reading the 1,000 headers alone, so that enqueue's own share shows.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vips/vips8>

#include "core/upload/transport_error.hpp"
#include "core/upload/upload_preflight.hpp"
#include "core/upload/upload_queue.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavimond;

constexpr int kJobs = 1000;

// Answers every size request with "not there" and every send at once; `hold` makes sends wait.
class InstantTransport : public UploadTransport {
 public:
  std::vector<std::string> list(const UploadConnection&, std::string_view, std::stop_token) const override {
    return {};
  }
  std::optional<std::int64_t> remoteSize(const UploadConnection&, std::string_view, std::string_view,
                                         std::stop_token) const override {
    return std::nullopt;
  }
  void send(const UploadConnection&, const fs::path&, std::string_view, std::string_view,
            const Progress& progress, std::stop_token stop, SendTrace* = nullptr) const override {
    progress(0);
    if (hold) {
      std::unique_lock guard(lock_);
      changed_.wait(guard, stop, [] { return false; });
      throw TransportError(TransportError::Kind::cancelled, "");
    }
  }
  bool hold = false;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable_any changed_;
};

struct Photos {
  fs::path folder = fs::temp_directory_path() / ("tavimond-queue-bench-" + std::to_string(::getpid()));
  std::vector<fs::path> files;
  Photos() {
    fs::create_directories(folder / "photos");
    if (VIPS_INIT("bench") != 0) throw std::runtime_error("libvips did not start");
    vips::VImage::black(3000, 2000).cast(VIPS_FORMAT_UCHAR).write_to_file((folder / "photo.jpg").c_str());
    for (int i = 0; i < kJobs; ++i) {
      files.push_back(folder / "photos" / ("photo-" + std::to_string(i) + ".jpg"));
      fs::copy_file(folder / "photo.jpg", files.back(), fs::copy_options::overwrite_existing);
    }
  }
  ~Photos() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

Photos& photos() {
  static Photos instance;
  return instance;
}

std::shared_ptr<UploadQueue> makeQueue(const fs::path& folder, std::shared_ptr<InstantTransport> transport,
                                       int limit = 2) {
  fs::remove_all(folder);
  UploadQueue::Options options;
  options.transport = std::move(transport);
  options.storeFile = folder / "uploads.json";
  options.logFile = folder / "upload-log.jsonl";
  options.perAgencyLimit = limit;
  options.connections = [](UploadAgencyID, std::stop_token) {
    return UploadConnection::make("127.0.0.1", std::nullopt, UploadProtocol::ftp, "u", "p");
  };
  return UploadQueue::create(std::move(options));
}

void BM_HeaderReadsAlone(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& file : photos().files) benchmark::DoNotOptimize(UploadPreflight::facts(file));
  }
}
BENCHMARK(BM_HeaderReadsAlone)->Unit(benchmark::kMillisecond);

void BM_Enqueue(benchmark::State& state) {
  const auto transport = std::make_shared<InstantTransport>();
  transport->hold = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto queue = makeQueue(photos().folder / "enqueue", transport);
    state.ResumeTiming();
    queue->enqueue(photos().files, {UploadAgencyID::dreamstime});
    state.PauseTiming();
    queue->pause();
    queue->waitUntilIdle();
    queue.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Enqueue)->Unit(benchmark::kMillisecond)->Iterations(3);

// With two transfers held open, every pass walks all 1,000 jobs and starts nothing.
void BM_SchedulingPass(benchmark::State& state) {
  const auto transport = std::make_shared<InstantTransport>();
  transport->hold = true;
  auto queue = makeQueue(photos().folder / "pump", transport);
  queue->enqueue(photos().files, {UploadAgencyID::dreamstime});
  for (auto _ : state) queue->resume();
  queue->pause();
  queue->waitUntilIdle();
}
BENCHMARK(BM_SchedulingPass)->Unit(benchmark::kMicrosecond);

void BM_Save(benchmark::State& state) {
  const auto transport = std::make_shared<InstantTransport>();
  transport->hold = true;
  auto queue = makeQueue(photos().folder / "save", transport);
  queue->enqueue(photos().files, {UploadAgencyID::dreamstime});
  queue->pause();
  queue->waitUntilIdle();
  for (auto _ : state) queue->clearFinished();  // nothing finished: one save of the whole list
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

// Everything the queue does per job around a transfer: thread, login, local size, size check,
// conclusion, log line and a save of the whole list (flushed to disk). Time / 1,000 is the cost per job.
void BM_RunThroughInstantTransport(benchmark::State& state) {
  const auto transport = std::make_shared<InstantTransport>();
  for (auto _ : state) {
    auto queue = makeQueue(photos().folder / "run", transport);
    queue->enqueue(photos().files, {UploadAgencyID::dreamstime});
    queue->waitUntilIdle();
    benchmark::DoNotOptimize(queue->jobs());
  }
}
BENCHMARK(BM_RunThroughInstantTransport)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
