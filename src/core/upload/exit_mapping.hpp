#pragma once

// Turning a child program's exit code and standard error into a TransportError.
//
// curl: the server's last reply decides first (curl's %{response_code}, or the reply code curl quotes
// as a whole number after ": ", as in "Access denied: 530"; digits inside a time or byte count are not
// a reply): 552 and 452 are out of space, and so is curl's own "exceeded storage allocation" (70); a
// refused login is a wrong password for 530, and for another code on plain FTP the server wanting a
// secure connection (it refuses USER with 550 or 534 before TLS). Then the exit code. Texts keep
// curl's own line from "curl:" on, never the progress bar before it.
//
// sftp: ssh's and sftp's own lines are read, never the names in them: quoted parts ("...") are taken
// out, and the message after the last ": " decides for file errors. The rows are tried in order
// against every line, the last lines first; sftp's closing "Connection closed" counts only when no
// other line says more. The exit code is used only when no row matches.
#include <string>
#include <string_view>

#include "core/upload/transport_error.hpp"

namespace tavimond::ExitMapping {

// The meaningful line of a standard error: progress-bar lines dropped, then the last line that
// holds "curl:" (from "curl: (" on, where curl's error follows its progress bar) or begins with "ssh"
// or "Connection", else the last line kept, else "".
std::string lastMessage(std::string_view standardError);

// `reply`: the server's last reply code (0: none known); `plainFtp`: the connection is unencrypted.
TransportError curl(int code, std::string_view standardError, int reply = 0, bool plainFtp = false);
TransportError sftp(int code, std::string_view standardError);

}  // namespace tavimond::ExitMapping
