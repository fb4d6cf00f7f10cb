/*
 * Holds the two checks around a transfer, both reporting a mismatch by throwing.
 */
#include "core/upload/sent_file.hpp"

#include <sys/stat.h>

#include <string>

#include "core/text/text.hpp"
#include "core/upload/transport_error.hpp"

namespace tavimond {

std::int64_t localFileSize(const std::filesystem::path& local) {
  struct stat info {};
  // stat follows links, so a link to a regular file passes, while a folder or a missing file
  // throws.
  if (::stat(local.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw TransportError(TransportError::Kind::localFile, local.filename().string());
  }
  return static_cast<std::int64_t>(info.st_size);
}

void checkSizeOnServer(std::optional<std::int64_t> onServer, std::int64_t sent, std::string_view name) {
  // Absence is tested before the size: no file is a different failure from 480 bytes where 500
  // were sent.
  if (!onServer) {
    throw TransportError(TransportError::Kind::renamed,
                         "no file named \"" + text::wellFormedUtf8(name) + "\" there after the upload");
  }
  if (*onServer != sent) {
    throw TransportError(TransportError::Kind::verifyFailed,
                         "sent " + std::to_string(sent) + " bytes, server has " + std::to_string(*onServer));
  }
}

}  // namespace tavimond
