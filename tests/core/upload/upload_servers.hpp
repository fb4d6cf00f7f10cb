#pragma once

// The upload test servers started by the CTest fixture (FTP, explicit and implicit FTPS on
// pyftpdlib; sftp through an sshd of the tests' own): their ports, folders, keys and log, read from
// the file the fixture writes into the build tree. Suites that use them are named *OnServers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/upload/upload_connection.hpp"

namespace tavimond::testing {

struct UploadServers {
  int ftpPort = 0;
  int ftpsExplicitPort = 0;
  int ftpsImplicitPort = 0;
  std::string password;
  std::filesystem::path ftpRoot;  // one home folder per user below it
  std::filesystem::path ftpLog;   // a JSON line per login and STOR
  int sftpPort = 0;
  std::string sftpUser;
  std::filesystem::path sftpRoot;
  std::filesystem::path clientKey;
  std::filesystem::path wrongKey;
  std::string hostKeyLine;       // "ssh-ed25519 AAAA..."
  std::string otherHostKeyLine;  // a key the server does not have
  std::vector<int> pids;

  // Nothing when the fixture has not run (the test then skips, saying so).
  static std::optional<UploadServers> load();

  // A connection for a user of the FTP server over the given protocol, with the server's password.
  UploadConnection ftp(const std::string& user, UploadProtocol protocol = UploadProtocol::ftp,
                       bool allowUnverifiedCertificate = true) const;
  UploadConnection sftp(std::optional<std::filesystem::path> key) const;

  // How many STORs of `path` (as the server names it, "/folder/name") the user made.
  int storCount(const std::string& user, const std::string& path) const;
  // How many logins of the user the server refused.
  int refusedLogins(const std::string& user) const;
};

// A folder name no other test uses, for parallel runs against one server.
std::string uniqueFolder(const std::string& label);

}  // namespace tavimond::testing
