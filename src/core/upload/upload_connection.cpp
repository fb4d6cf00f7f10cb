/*
 * Builds the settings for one server login and renders them as a single line of text.
 */
#include "core/upload/upload_connection.hpp"

#include <utility>

namespace tavimond {

UploadConnection UploadConnection::make(std::string host, std::optional<int> port, UploadProtocol transport,
                                        std::string username, std::string password,
                                        std::optional<std::string> keyPath, bool allowUnverifiedCertificate) {
  // The values are filled by position, in the struct's field order. `value_or` replaces only a
  // missing port: nullopt with `ftpsImplicit` gives 990, while a given 0 stays 0.
  return {std::move(host),
          port.value_or(UploadProtocols::defaultPort(transport)),
          transport,
          std::move(username),
          std::move(password),
          std::move(keyPath),
          allowUnverifiedCertificate};
}

std::string UploadConnection::description() const {
  return std::string(UploadProtocols::id(transport)) + "://" + username + "@" + host + ":" +
         std::to_string(port);
}

}  // namespace tavimond
