/*
 * Rejects a login, folder or file name by throwing TransportError with kind invalidInput and a
 * short detail. The rules run in a fixed order and the first one broken ends the call, so a later
 * rule may rely on what an earlier one settled. Nothing is kept between calls, and the details
 * name the field, not the text that was entered.
 */
#include "core/upload/upload_input.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "core/text/text.hpp"
#include "core/upload/remote_path.hpp"
#include "core/upload/transport_error.hpp"

namespace tavimond::UploadInput {

namespace {

[[noreturn]] void refuse(const char* detail) {
  throw TransportError(TransportError::Kind::invalidInput, detail);
}

// inet_pton returns 1 only when the whole text is a literal of that family. The buffer has the
// size of an IPv6 address, which also holds the four bytes of an IPv4 one.
bool isAddress(int family, const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(family, host.c_str(), buffer) == 1;
}

bool isHostName(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

// The NUL test has to come first: inet_pton reads a C string and would take "::1" followed by NUL
// and more text for plain "::1".
bool validHost(std::string_view host) {
  if (host.empty() || host.find('\0') != std::string_view::npos) return false;
  const std::string text(host);
  return isAddress(AF_INET, text) || isAddress(AF_INET6, text) || isHostName(host);
}

bool hasWhitespace(std::string_view text) {
  const std::u32string scalars = text::scalars(text);
  return std::any_of(scalars.begin(), scalars.end(), text::isWhitespaceOrNewline);
}

}  // namespace

bool hasControlCharacters(std::string_view text) {
  const std::u32string scalars = text::scalars(text);
  return std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return c < 0x20 || c == 0x7F; });
}

void validate(const UploadConnection& connection) {
  if (!validHost(connection.host)) refuse("host name");
  if (connection.port < 1 || connection.port > 65535) refuse("port");
  if (connection.username.empty()) refuse("user name is empty");
  if (hasControlCharacters(connection.username) || hasControlCharacters(connection.password)) {
    refuse("user name or password contains a line break or control character");
  }
  // The user name is known not to be empty here, so front() may be read. "ann@x" passes for FTP
  // and is refused for SFTP.
  const std::string_view user = connection.username;
  if (connection.transport != UploadProtocol::sftp) {
    if (user.find(':') != std::string_view::npos) refuse("user name contains a colon");
  } else if (user.front() == '-' || hasWhitespace(user) || user.find('@') != std::string_view::npos) {
    refuse("user name");
  }
}

// An absent name skips the name rules, while one that is present but empty is refused. A folder
// part is refused only when it is exactly "..", so "..b" passes.
void validateRemote(std::string_view folder, std::optional<std::string_view> name) {
  if (hasControlCharacters(folder)) refuse("file or folder name contains a control character");
  if (name) {
    if (hasControlCharacters(*name)) refuse("file or folder name contains a control character");
    if (name->empty() || name->find('/') != std::string_view::npos || *name == "." || *name == "..") {
      refuse("file name");
    }
  }
  for (const std::string& part : remotePathParts(folder)) {
    if (part == "..") refuse("folder name");
  }
}

}  // namespace tavimond::UploadInput
