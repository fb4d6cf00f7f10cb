// Sending photos to the upload test servers on 127.0.0.1 (see upload_bench_servers.hpp), each row
// against a baseline measured in the same run:
// - the curl transport's send over FTP and explicit FTPS against plain `curl -T` of the same files
//   (both start curl the same way and read the login from standard input; the send adds its size
//   check on the same connection and reads curl's progress bar); target <= 1.2;
// - the upload queue as the program runs it, over FTP against plain `curl -T` one after another
//   (target <= 1.3) and over SFTP against one `sftp -b` batch that puts all files (target <= 1.5);
// - the content hash the queue keeps of every verified photo against the FTP send of the same files,
//   alone and alongside the send as the queue runs it; target <= 0.05.
// Counter "ratio" is the row's time over its baseline's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/upload/curl_transport.hpp"
#include "core/upload/process_runner.hpp"
#include "core/upload/sftp_transport.hpp"
#include "core/upload/system_transport.hpp"
#include "core/upload/upload_queue.hpp"
#include "core/upload/verified_files.hpp"
#include "upload_bench_servers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavimond;
using bench::UploadBenchServers;

constexpr int kFiles = UploadBenchServers::kFiles;
constexpr std::size_t kFileBytes = UploadBenchServers::kFileBytes;

UploadBenchServers& setup() {
  static UploadBenchServers instance;
  return instance;
}

double seconds(std::chrono::steady_clock::duration duration) { return UploadBenchServers::seconds(duration); }

void BM_SendAgainstPlainCurl(benchmark::State& state) {
  const auto protocol = static_cast<UploadProtocol>(state.range(0));
  const UploadBenchServers& bench = setup();
  const UploadConnection connection = bench.connection(protocol);
  const CurlTransport transport("/usr/bin/curl");
  double plainTotal = 0;
  double sendTotal = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string plainFolder = "plain-" + std::to_string(round);
    const std::string sendFolder = "send-" + std::to_string(round++);
    auto start = std::chrono::steady_clock::now();
    for (const fs::path& file : bench.files()) UploadBenchServers::plainCurl(connection, plainFolder, file);
    const double plain = seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    for (const fs::path& file : bench.files()) {
      transport.send(connection, file, sendFolder, file.filename().string(), [](std::int64_t) {}, {});
    }
    const double send = seconds(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(send);
    plainTotal += plain;
    sendTotal += send;
    fs::remove_all(bench.serverFolder(plainFolder));
    fs::remove_all(bench.serverFolder(sendFolder));
  }
  state.counters["plain_curl_s"] = plainTotal / static_cast<double>(state.iterations());
  state.counters["send_s"] = sendTotal / static_cast<double>(state.iterations());
  state.counters["ratio"] = sendTotal / plainTotal;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles *
                          static_cast<std::int64_t>(kFileBytes));
}
BENCHMARK(BM_SendAgainstPlainCurl)
    ->Arg(static_cast<int>(UploadProtocol::ftp))
    ->Arg(static_cast<int>(UploadProtocol::ftpsExplicit))
    ->ArgName("protocol")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

// The upload queue as the program runs it (curl and sftp with the program's pauses, the size check
// before each photo, the content hash alongside, the queue file and the log) sending the photos to
// one agency's login folder: seconds from enqueueing until the queue is idle.
double sendThroughQueue(const UploadBenchServers& bench, const UploadConnection& connection, int limit,
                        const fs::path& queueFolder) {
  UploadQueue::Options options;
  options.transport = std::make_shared<SystemTransport>(
      CurlTransport("/usr/bin/curl", kQueueRetryDelays),
      SftpTransport("/usr/bin/sftp", kQueueRetryDelays, sleepUnlessStopped, bench.sftpExtras()));
  options.storeFile = queueFolder / "uploads.json";
  options.logFile = queueFolder / "upload-log.jsonl";
  options.connections = [&](UploadAgencyID, std::stop_token) { return connection; };
  options.perAgencyLimit = limit;
  const auto queue = UploadQueue::create(std::move(options));
  const auto start = std::chrono::steady_clock::now();
  queue->enqueue(bench.files(), {UploadAgencyID::dreamstime});
  queue->waitUntilIdle();
  const double sent = seconds(std::chrono::steady_clock::now() - start);
  for (const UploadJob& job : queue->jobs()) {
    if (job.state.kind != UploadJob::State::Case::verified)
      throw std::runtime_error(job.fileName() + " was not sent: " + job.state.text);
  }
  return sent;
}

void clearFolder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

// FTP, against plain curl of the same photos one after another; target <= 1.3 with the program's two
// transfers per agency (the row with one shows the cost per photo).
void BM_QueueAgainstPlainCurl(benchmark::State& state) {
  const UploadBenchServers& bench = setup();
  const UploadConnection connection = bench.connection(UploadProtocol::ftp);
  double plainTotal = 0;
  double queueTotal = 0;
  int logins = 0;
  int round = 0;
  for (auto _ : state) {
    const double plain = bench.plainCurlAll(connection, "plain");
    const int before = bench.ftpLogins();
    const double sent = sendThroughQueue(bench, connection, static_cast<int>(state.range(0)),
                                         bench.folder() / ("queue-" + std::to_string(round++)));
    logins += bench.ftpLogins() - before;
    state.SetIterationTime(sent);
    plainTotal += plain;
    queueTotal += sent;
    clearFolder(bench.serverFolder(""));
  }
  state.counters["plain_curl_s"] = plainTotal / static_cast<double>(state.iterations());
  state.counters["queue_s"] = queueTotal / static_cast<double>(state.iterations());
  state.counters["ratio"] = queueTotal / plainTotal;
  state.counters["logins_per_photo"] =
      logins / static_cast<double>(state.iterations()) / static_cast<double>(bench.files().size());
}
BENCHMARK(BM_QueueAgainstPlainCurl)
    ->Arg(2)
    ->Arg(1)
    ->ArgName("limit")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

// SFTP, against one `sftp -b` batch that puts all photos; target <= 1.5.
void BM_SftpQueueAgainstOneBatch(benchmark::State& state) {
  const UploadBenchServers& bench = setup();
  const UploadConnection connection = bench.sftp();
  double batchTotal = 0;
  double queueTotal = 0;
  int round = 0;
  for (auto _ : state) {
    std::string script = "-mkdir batch\n";
    for (const fs::path& file : bench.files()) {
      script += "put " + SftpTransport::quote(file.string()) + " batch/" + file.filename().string() + "\n";
    }
    const auto start = std::chrono::steady_clock::now();
    const auto output = ProcessRunner::run(
        "/usr/bin/sftp", SftpTransport::arguments(connection, bench.sftpExtras()), script, {}, {});
    if (output.status != 0) throw std::runtime_error("sftp -b failed: " + output.standardError);
    const double batch = seconds(std::chrono::steady_clock::now() - start);
    const double sent = sendThroughQueue(bench, connection, static_cast<int>(state.range(0)),
                                         bench.folder() / ("sftp-queue-" + std::to_string(round++)));
    state.SetIterationTime(sent);
    batchTotal += batch;
    queueTotal += sent;
    clearFolder(bench.sftpFolder(""));
  }
  state.counters["one_batch_s"] = batchTotal / static_cast<double>(state.iterations());
  state.counters["queue_s"] = queueTotal / static_cast<double>(state.iterations());
  state.counters["ratio"] = queueTotal / batchTotal;
}
BENCHMARK(BM_SftpQueueAgainstOneBatch)
    ->Arg(2)
    ->Arg(1)
    ->ArgName("limit")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

void BM_ContentHashAgainstFtpSend(benchmark::State& state) {
  const UploadBenchServers& bench = setup();
  const UploadConnection connection = bench.connection(UploadProtocol::ftp);
  const CurlTransport transport("/usr/bin/curl");
  double hashTotal = 0;
  double sendTotal = 0;
  double withHashTotal = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string folder = "hash-" + std::to_string(round++);
    double hash = 0;
    for (const fs::path& file : bench.files()) {
      const std::string name = file.filename().string();
      auto start = std::chrono::steady_clock::now();
      if (!VerifiedFiles::of(file)) throw std::runtime_error("cannot hash " + file.string());
      hash += seconds(std::chrono::steady_clock::now() - start);
      start = std::chrono::steady_clock::now();
      transport.send(connection, file, folder, name, [](std::int64_t) {}, {});
      sendTotal += seconds(std::chrono::steady_clock::now() - start);
      // As the queue does it: the hash on a thread of its own while the file is sent.
      start = std::chrono::steady_clock::now();
      auto hashing = std::async(std::launch::async, [&file] { return VerifiedFiles::of(file); });
      transport.send(connection, file, folder + "-again", name, [](std::int64_t) {}, {});
      if (!hashing.get()) throw std::runtime_error("cannot hash " + file.string());
      withHashTotal += seconds(std::chrono::steady_clock::now() - start);
    }
    hashTotal += hash;
    state.SetIterationTime(hash);
    fs::remove_all(bench.serverFolder(folder));
    fs::remove_all(bench.serverFolder(folder + "-again"));
  }
  const auto files = static_cast<double>(state.iterations() * kFiles);
  state.counters["hash_per_file_ms"] = 1000 * hashTotal / files;
  state.counters["send_per_file_ms"] = 1000 * sendTotal / files;
  state.counters["send_with_hash_per_file_ms"] = 1000 * withHashTotal / files;
  // The hash's own time over the send's, and what the send takes longer with the hash alongside.
  state.counters["ratio"] = hashTotal / sendTotal;
  state.counters["ratio_alongside"] = (withHashTotal - sendTotal) / sendTotal;
}
BENCHMARK(BM_ContentHashAgainstFtpSend)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
