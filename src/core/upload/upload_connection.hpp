#pragma once

// One login on one upload server. A plain value; nothing is checked here (UploadInput does that
// before any child program starts).

#include <optional>
#include <string>

#include "core/upload/upload_agency.hpp"

namespace tavimond {

struct UploadConnection {
  std::string host;
  int port = 21;
  UploadProtocol transport = UploadProtocol::ftp;
  std::string username;
  std::string password;                // FTP and FTPS only, never SFTP
  std::optional<std::string> keyPath;  // SFTP only; absent or empty: none
  bool allowUnverifiedCertificate = false;

  // Without a port, the protocol's default port.
  static UploadConnection make(std::string host, std::optional<int> port, UploadProtocol transport,
                               std::string username, std::string password,
                               std::optional<std::string> keyPath = std::nullopt,
                               bool allowUnverifiedCertificate = false);

  // "<protocol>://<user>@<host>:<port>": never the password or the key path, so it may be logged.
  std::string description() const;

  friend bool operator==(const UploadConnection&, const UploadConnection&) = default;
};

}  // namespace tavimond
