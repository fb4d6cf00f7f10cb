// Sending photos through the curl transport against plain curl uploads of the same files, in the
// same run, over FTP and explicit FTPS to the test servers on 127.0.0.1 (started here, stopped at
// the end). Both sides start curl the same way and read the login from standard input; the
// transport adds its two size requests per file (the SIZE check, and nothing else on success) and
// reads curl's progress bar. Counter "ratio" is send time over plain-curl time; the target is <= 1.2.
//
// SFTP: what the queue does per file (the size check, then the put with its check) against one
// `sftp -b` batch that puts all files; target <= 1.5. Hash: the content hash the queue keeps of every
// verified photo against the FTP send of the same files, alone and alongside the send as the queue
// runs it; target <= 0.05.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/upload/curl_config.hpp"
#include "core/upload/curl_transport.hpp"
#include "core/upload/process_runner.hpp"
#include "core/upload/sftp_transport.hpp"
#include "core/upload/verified_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavimond;

constexpr int kFiles = 20;
constexpr std::size_t kFileBytes = 20u * 1024 * 1024;

struct Setup {
  fs::path folder;
  fs::path servers;
  std::vector<fs::path> files;
  nlohmann::json facts;

  Setup() {
    folder = fs::temp_directory_path() / ("tavimond-upload-bench-" + std::to_string(::getpid()));
    servers = folder / "servers";
    fs::create_directories(folder);
    std::mt19937 random(7);
    std::string bytes(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
      for (char& byte : bytes) byte = static_cast<char>(random());
      files.push_back(folder / ("photo-" + std::to_string(i) + ".jpg"));
      std::ofstream(files.back(), std::ios::binary) << bytes;
    }
    if (std::system(("bash '" + script() + "' start '" + servers.string() + "' >/dev/null").c_str()) != 0) {
      throw std::runtime_error("the upload test servers did not start");
    }
    facts = nlohmann::json::parse(std::ifstream(servers / "servers.json"));
  }
  ~Setup() {
    [[maybe_unused]] int stopped =
        std::system(("bash '" + script() + "' stop '" + servers.string() + "'").c_str());
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  static std::string script() {
    return std::string(TAVIMOND_BENCH_SOURCE_DIR) + "/tests/support/upload/upload_servers.sh";
  }
  UploadConnection connection(UploadProtocol protocol) const {
    const auto& ftp = facts.at("ftp");
    const int port =
        protocol == UploadProtocol::ftp ? ftp.at("ftp").get<int>() : ftp.at("ftpsExplicit").get<int>();
    return UploadConnection::make("127.0.0.1", port, protocol, "ok", ftp.at("password"), std::nullopt, true);
  }
  fs::path serverFolder(const std::string& name) const {
    return fs::path(facts.at("ftp").at("root").get<std::string>()) / "ok" / name;
  }
  UploadConnection sftp() const {
    const auto& server = facts.at("sftp");
    return UploadConnection::make("127.0.0.1", server.at("port").get<int>(), UploadProtocol::sftp,
                                  server.at("user").get<std::string>(), "",
                                  server.at("clientKey").get<std::string>());
  }
  fs::path sftpFolder(const std::string& name) const {
    return fs::path(facts.at("sftp").at("root").get<std::string>()) / name;
  }
  // The same options for both sides: no known_hosts of the account, the test's key.
  std::vector<std::string> sftpExtras() const {
    return {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + (folder / "known_hosts").string()};
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

double seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Plain curl: the login and the target on standard input, then "-T file".
void plainCurl(const UploadConnection& connection, const std::string& folder, const fs::path& file) {
  std::string config =
      "url = " + CurlConfig::quote(CurlConfig::url(connection, folder, file.filename().string())) +
      "\nuser = " + CurlConfig::quote(connection.username + ":" + connection.password) +
      "\nftp-create-dirs\nfail\nsilent\nshow-error\ninsecure\n";
  if (connection.transport == UploadProtocol::ftpsExplicit) config += "ssl-reqd\n";
  const auto output =
      ProcessRunner::run("/usr/bin/curl", {"-q", "-K", "-", "-T", file.string()}, config, {}, {});
  if (output.status != 0) throw std::runtime_error("curl -T failed: " + output.standardError);
}

void BM_SendAgainstPlainCurl(benchmark::State& state) {
  const auto protocol = static_cast<UploadProtocol>(state.range(0));
  const Setup& bench = setup();
  const UploadConnection connection = bench.connection(protocol);
  const CurlTransport transport("/usr/bin/curl");
  double plainTotal = 0;
  double sendTotal = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string plainFolder = "plain-" + std::to_string(round);
    const std::string sendFolder = "send-" + std::to_string(round++);
    auto start = std::chrono::steady_clock::now();
    for (const fs::path& file : bench.files) plainCurl(connection, plainFolder, file);
    const double plain = seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    for (const fs::path& file : bench.files) {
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

void BM_SftpQueueAgainstOneBatch(benchmark::State& state) {
  const Setup& bench = setup();
  const UploadConnection connection = bench.sftp();
  const SftpTransport transport("/usr/bin/sftp", {}, sleepUnlessStopped, bench.sftpExtras());
  double batchTotal = 0;
  double queueTotal = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string batchFolder = "batch-" + std::to_string(round);
    const std::string queueFolder = "queue-" + std::to_string(round++);
    std::string script = "-mkdir " + batchFolder + "\n";
    for (const fs::path& file : bench.files) {
      script += "put " + SftpTransport::quote(file.string()) + " " + batchFolder + "/" +
                file.filename().string() + "\n";
    }
    auto start = std::chrono::steady_clock::now();
    const auto output = ProcessRunner::run(
        "/usr/bin/sftp", SftpTransport::arguments(connection, bench.sftpExtras()), script, {}, {});
    if (output.status != 0) throw std::runtime_error("sftp -b failed: " + output.standardError);
    const double batch = seconds(std::chrono::steady_clock::now() - start);
    start = std::chrono::steady_clock::now();
    for (const fs::path& file : bench.files) {
      const std::string name = file.filename().string();
      if (transport.remoteSize(connection, queueFolder, name, {}) != std::nullopt)
        throw std::runtime_error("already there");
      transport.send(connection, file, queueFolder, name, [](std::int64_t) {}, {});
    }
    const double queue = seconds(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(queue);
    batchTotal += batch;
    queueTotal += queue;
    fs::remove_all(bench.sftpFolder(batchFolder));
    fs::remove_all(bench.sftpFolder(queueFolder));
  }
  state.counters["one_batch_s"] = batchTotal / static_cast<double>(state.iterations());
  state.counters["queue_s"] = queueTotal / static_cast<double>(state.iterations());
  state.counters["ratio"] = queueTotal / batchTotal;
}
BENCHMARK(BM_SftpQueueAgainstOneBatch)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

void BM_ContentHashAgainstFtpSend(benchmark::State& state) {
  const Setup& bench = setup();
  const UploadConnection connection = bench.connection(UploadProtocol::ftp);
  const CurlTransport transport("/usr/bin/curl");
  double hashTotal = 0;
  double sendTotal = 0;
  double withHashTotal = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string folder = "hash-" + std::to_string(round++);
    double hash = 0;
    for (const fs::path& file : bench.files) {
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
