#pragma once

// Turning a child program's exit code and standard error into a TransportError.
//
// curl: a quota or login reply decides first, then the exit code. A reply code counts only where
// curl quotes the server's reply, as a whole number after ": " ("Access denied: 530", "Failed FTP
// upload: 552"); digits inside a time or byte count ("after 60530 milliseconds") are not a reply.
//
// sftp: the rows are tried in order against every meaningful line of standard error, not only the
// last one (sftp ends with "Connection closed" whatever went wrong before); the exit code is used
// only when no row matches.

#include <string>
#include <string_view>

#include "core/upload/transport_error.hpp"

namespace tavimond::ExitMapping {

// The meaningful line of a standard error: progress-bar lines dropped, then the last line that
// holds "curl:" or begins with "ssh" or "Connection", else the last line kept, else "".
std::string lastMessage(std::string_view standardError);

TransportError curl(int code, std::string_view standardError);
TransportError sftp(int code, std::string_view standardError);

}  // namespace tavimond::ExitMapping
