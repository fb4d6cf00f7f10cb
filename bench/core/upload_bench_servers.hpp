#pragma once

// The upload benchmarks' servers and photos: the upload test servers (FTP, FTPS and SFTP on 127.0.0.1,
// started from the source tree and stopped at the end) and 20 photos of 20 MB each. A photo is a
// 6000 × 4000 JPEG whose file is padded with random bytes after its end, so that an agency's checks
// take it and the transfer moves incompressible bytes. Without a runtime folder of the user, one of
// the benchmark's own stands in (the program has one: children's folders and shared SSH connections
// live there).
//
// `plainCurl` is the baseline every row is measured against: `curl -T` with the login and the target
// on standard input, as a user would send one file after another.

#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/upload/curl_config.hpp"
#include "core/upload/process_runner.hpp"
#include "core/upload/upload_connection.hpp"

namespace tavimond::bench {

class UploadBenchServers {
 public:
  static constexpr int kFiles = 20;
  static constexpr std::size_t kFileBytes = 20u * 1024 * 1024;

  UploadBenchServers() {
    folder_ =
        std::filesystem::temp_directory_path() / ("tavimond-upload-bench-" + std::to_string(::getpid()));
    servers_ = folder_ / "servers";
    std::filesystem::create_directories(folder_ / "photos");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
      std::filesystem::create_directories(folder_ / "run");
      ::chmod((folder_ / "run").c_str(), 0700);
      ::setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
    }
    makePhotos();
    if (std::system(("bash '" + script() + "' start '" + servers_.string() + "' >/dev/null").c_str()) != 0) {
      throw std::runtime_error("the upload test servers did not start");
    }
    facts_ = nlohmann::json::parse(std::ifstream(servers_ / "servers.json"));
  }
  ~UploadBenchServers() {
    [[maybe_unused]] int stopped =
        std::system(("bash '" + script() + "' stop '" + servers_.string() + "'").c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  UploadBenchServers(const UploadBenchServers&) = delete;
  UploadBenchServers& operator=(const UploadBenchServers&) = delete;

  const std::vector<std::filesystem::path>& files() const { return files_; }
  const std::filesystem::path& folder() const { return folder_; }

  int ftpPort(UploadProtocol protocol) const {
    const auto& ftp = facts_.at("ftp");
    return protocol == UploadProtocol::ftp ? ftp.at("ftp").get<int>() : ftp.at("ftpsExplicit").get<int>();
  }
  std::string ftpPassword() const { return facts_.at("ftp").at("password").get<std::string>(); }
  UploadConnection connection(UploadProtocol protocol) const {
    return UploadConnection::make("127.0.0.1", ftpPort(protocol), protocol, "ok", ftpPassword(), std::nullopt,
                                  true);
  }
  // The FTP user's folder on disk; `name` empty for the login folder itself.
  std::filesystem::path serverFolder(const std::string& name) const {
    return std::filesystem::path(facts_.at("ftp").at("root").get<std::string>()) / "ok" / name;
  }
  // Removes what the rows sent into the FTP user's login folder.
  void clearServerFolder() const {
    for (const auto& entry : std::filesystem::directory_iterator(serverFolder(""))) {
      std::filesystem::remove_all(entry.path());
    }
  }
  // Logins the FTP server has accepted so far, from its log.
  int ftpLogins() const {
    std::ifstream log(facts_.at("ftp").at("log").get<std::string>());
    int logins = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find(R"("event": "login", "ok": true)") != std::string::npos) ++logins;
    }
    return logins;
  }
  UploadConnection sftp() const {
    const auto& server = facts_.at("sftp");
    return UploadConnection::make("127.0.0.1", server.at("port").get<int>(), UploadProtocol::sftp,
                                  server.at("user").get<std::string>(), "",
                                  server.at("clientKey").get<std::string>());
  }
  std::filesystem::path sftpFolder(const std::string& name) const {
    return std::filesystem::path(facts_.at("sftp").at("root").get<std::string>()) / name;
  }
  // The same options for every SFTP side: no known_hosts of the account, the test's key.
  std::vector<std::string> sftpExtras() const {
    return {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + (folder_ / "known_hosts").string()};
  }

  // Plain curl: the login and the target on standard input, then "-T file".
  static void plainCurl(const UploadConnection& connection, const std::string& folder,
                        const std::filesystem::path& file) {
    std::string config =
        "url = " + CurlConfig::quote(CurlConfig::url(connection, folder, file.filename().string())) +
        "\nuser = " + CurlConfig::quote(connection.username + ":" + connection.password) +
        "\nftp-create-dirs\nfail\nsilent\nshow-error\ninsecure\n";
    if (connection.transport == UploadProtocol::ftpsExplicit) config += "ssl-reqd\n";
    const auto output =
        ProcessRunner::run("/usr/bin/curl", {"-q", "-K", "-", "-T", file.string()}, config, {}, {});
    if (output.status != 0) throw std::runtime_error("curl -T failed: " + output.standardError);
  }
  // Seconds for plainCurl of every photo into `folder`, one after another.
  double plainCurlAll(const UploadConnection& connection, const std::string& folder) const {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& file : files_) plainCurl(connection, folder, file);
    return seconds(std::chrono::steady_clock::now() - start);
  }

  static double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
  }

 private:
  static std::string script() {
    return std::string(TAVIMOND_BENCH_SOURCE_DIR) + "/tests/support/upload/upload_servers.sh";
  }
  void makePhotos() {
    if (VIPS_INIT("bench") != 0) throw std::runtime_error("libvips did not start");
    const auto header = folder_ / "header.jpg";
    VipsImage* black = nullptr;
    if (vips_black(&black, 6000, 4000, "bands", 3, nullptr) != 0 ||
        vips_jpegsave(black, header.c_str(), "Q", 90, nullptr) != 0) {
      throw std::runtime_error("cannot write " + header.string());
    }
    g_object_unref(black);
    const auto headerBytes = std::filesystem::file_size(header);
    std::mt19937 random(7);
    std::string padding(kFileBytes - headerBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
      for (char& byte : padding) byte = static_cast<char>(random());
      files_.push_back(folder_ / "photos" / ("photo-" + std::to_string(i) + ".jpg"));
      std::filesystem::copy_file(header, files_.back());
      std::ofstream(files_.back(), std::ios::binary | std::ios::app) << padding;
    }
  }

  std::filesystem::path folder_;
  std::filesystem::path servers_;
  std::vector<std::filesystem::path> files_;
  nlohmann::json facts_;
};

}  // namespace tavimond::bench
