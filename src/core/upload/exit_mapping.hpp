#pragma once

// Turning a child program's exit code and standard error into a TransportError.
//
// curl runs with its trace of the session on standard error, from which the transport has taken the
// lines it sent ("> PASS ..."): the server's replies ("< 530 ...") remain, beside curl's own lines
// and its progress bar.
//
// curl: the server's words decide first. Out of space: a reply of 552 or 452 (also as curl's
// %{response_code} or quoted as a whole number after ": ", as in "Failed FTP upload: 552"; digits
// inside a time or byte count are not a reply), a 451 to a file being stored (the answer of servers
// whose disk filled up), curl's own "exceeded storage allocation" (70), or the words of quota. A plain
// FTP login that a server turns away before logging in, in words that name TLS, SSL, encryption or
// cleartext, or with 550 or 534 (the answer to USER before TLS), is the server wanting a secure
// connection; any other refused login is a wrong password. A timeout before the server said a word
// is a server that cannot be reached. Then the exit code. Texts keep curl's own line from "curl:" on,
// never the progress bar before it; the server's line where it decided.
//
// sftp: ssh's and sftp's own lines are read, never the names in them: quoted parts ("...") are taken
// out, and the message after the last ": " decides for file errors. The rows are tried in order
// against every line, the last lines first; sftp's closing "Connection closed" counts only when no
// other line says more. The exit code is used only when no row matches; an sftp ended by a signal
// other than the stop (SIGPIPE when its shared connection broke) is an interruption.
#include <string>
#include <string_view>
#include <vector>

#include "core/upload/transport_error.hpp"

namespace tavimond::ExitMapping {

// The meaningful line of a standard error: progress-bar lines dropped, then the last line that
// holds "curl:" (from "curl: (" on, where curl's error follows its progress bar) or begins with "ssh"
// or "Connection", else the last line kept, else "".
std::string lastMessage(std::string_view standardError);

// One reply of the server as curl's trace shows it: its code and its line ("530 Login incorrect.").
struct ServerReply {
  int code = 0;
  std::string text;
};
// The server's replies in a standard error, in order.
std::vector<ServerReply> serverReplies(std::string_view standardError);

// `reply`: the server's last reply code (0: none known); `plainFtp`: the connection is unencrypted.
TransportError curl(int code, std::string_view standardError, int reply = 0, bool plainFtp = false);
// Whether a failure means that no connection to the server could be made at all: it cannot be
// reached, or it never said a word (curl timed out before any reply; ssh timed out connecting or
// waiting for the banner, or the server closed before it).
bool unreachable(const TransportError& error);

// `signaled`: sftp was ended by signal `code`.
TransportError sftp(int code, std::string_view standardError, bool signaled = false);

}  // namespace tavimond::ExitMapping
