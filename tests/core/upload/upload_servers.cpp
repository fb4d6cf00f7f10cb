/*
 * Reads the facts about the running upload test servers from a JSON file, builds upload
 * connections from them, and counts what the FTP server wrote to its log. load() has to come
 * first, since the connection builders and counters work on the ports, password and paths it
 * filled in. The counters open the log anew on each call, so they also see entries added since the
 * previous call.
 */
#include "upload_servers.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tavimond::testing {

std::optional<UploadServers> UploadServers::load() {
  std::ifstream in(TAVIMOND_UPLOAD_SERVERS);
  // Only a file that cannot be opened counts as "no servers". Malformed JSON or a missing key
  // throws from parse() or at(), so a broken fixture fails the test instead of skipping it.
  if (!in) return std::nullopt;
  const auto facts = nlohmann::json::parse(in);
  UploadServers servers;
  const auto& ftp = facts.at("ftp");
  servers.ftpPort = ftp.at("ftp");
  servers.ftpsExplicitPort = ftp.at("ftpsExplicit");
  servers.ftpsImplicitPort = ftp.at("ftpsImplicit");
  servers.password = ftp.at("password");
  servers.ftpRoot = std::string(ftp.at("root"));
  servers.ftpLog = std::string(ftp.at("log"));
  const auto& sftp = facts.at("sftp");
  servers.sftpPort = sftp.at("port");
  servers.sftpUser = sftp.at("user");
  servers.sftpRoot = std::string(sftp.at("root"));
  servers.clientKey = std::string(sftp.at("clientKey"));
  servers.wrongKey = std::string(sftp.at("wrongKey"));
  servers.hostKeyLine =
      std::string(sftp.at("hostPublicKey")[0]) + " " + std::string(sftp.at("hostPublicKey")[1]);
  servers.otherHostKeyLine =
      std::string(sftp.at("otherHostPublicKey")[0]) + " " + std::string(sftp.at("otherHostPublicKey")[1]);
  servers.pids = facts.at("pids").get<std::vector<int>>();
  return servers;
}

UploadConnection UploadServers::ftp(const std::string& user, UploadProtocol protocol,
                                    bool allowUnverifiedCertificate) const {
  // Any protocol but the two FTPS ones gets the plain FTP port, so sftp connections have to come
  // from sftp().
  const int port = protocol == UploadProtocol::ftpsImplicit   ? ftpsImplicitPort
                   : protocol == UploadProtocol::ftpsExplicit ? ftpsExplicitPort
                                                              : ftpPort;
  return UploadConnection::make("127.0.0.1", port, protocol, user, password, std::nullopt,
                                allowUnverifiedCertificate);
}

UploadConnection UploadServers::sftp(std::optional<std::filesystem::path> key) const {
  std::optional<std::string> keyPath;
  if (key) keyPath = key->string();
  return UploadConnection::make("127.0.0.1", sftpPort, UploadProtocol::sftp, sftpUser, "", keyPath);
}

namespace {

int countLog(const std::filesystem::path& log, const std::string& event, const std::string& user,
             const std::optional<std::string>& path, bool refusedOnly = false) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions turns a broken line into a discarded value, which is passed over.
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded() || entry.value("event", "") != event || entry.value("user", "") != user)
      continue;
    if (path && entry.value("path", "") != *path) continue;
    // An entry without "ok" counts as accepted, so it never adds to the refusals.
    if (refusedOnly && entry.value("ok", true)) continue;
    ++count;
  }
  return count;
}

}  // namespace

int UploadServers::storCount(const std::string& user, const std::string& path) const {
  return countLog(ftpLog, "stor", user, path);
}

int UploadServers::refusedLogins(const std::string& user) const {
  return countLog(ftpLog, "login", user, std::nullopt, true);
}

std::string uniqueFolder(const std::string& label) {
  // The process id keeps parallel test programs apart, the counter keeps calls within one program
  // apart: "fixture-4711-0", then "fixture-4711-1".
  static std::atomic<int> counter{0};
  return label + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace tavimond::testing
