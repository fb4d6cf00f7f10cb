#include "core/upload/exit_mapping.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "core/upload/remote_listing.hpp"

namespace tavimond::ExitMapping {

namespace {

using Kind = TransportError::Kind;

std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// What curl's progress bar is drawn with; a server reply may follow it on the same line.
constexpr std::string_view kBarCharacters = "#=-O0123456789.% \t";

// The lines of a standard error, without the server replies that curl echoes ("< 226 ...").
std::vector<std::string_view> keptLines(std::string_view standardError) {
  std::vector<std::string_view> kept;
  for (std::string_view line : RemoteListing::lines(standardError)) {
    line = trimSpacesAndTabs(line);
    if (line.starts_with("< ")) continue;
    if ((!line.empty() && !contains(line, "#")) || contains(line, "curl:")) kept.push_back(line);
  }
  return kept;
}

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return result;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return contains(text, part); });
}

// `code` quoted as a server reply: right after ": " and not followed by another digit.
bool hasReplyCode(std::string_view message, std::string_view code) {
  const std::string needle = ": " + std::string(code);
  for (std::size_t at = message.find(needle); at != std::string_view::npos;
       at = message.find(needle, at + 1)) {
    const std::size_t after = at + needle.size();
    if (after == message.size() || message[after] < '0' || message[after] > '9') return true;
  }
  return false;
}

bool codeIn(int code, std::initializer_list<int> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::string otherDetail(std::string_view program, int code, const std::string& message) {
  std::string detail = std::string(program) + " exit " + std::to_string(code);
  if (!message.empty()) detail += ": " + message;
  return detail;
}

}  // namespace

std::string lastMessage(std::string_view standardError) {
  const std::vector<std::string_view> kept = keptLines(standardError);
  for (auto line = kept.rbegin(); line != kept.rend(); ++line) {
    // curl's own error ("curl: (55) ...") follows the progress bar on the same line.
    if (const std::size_t at = line->find("curl: ("); at != std::string_view::npos) {
      return std::string(line->substr(at));
    }
    if (contains(*line, "curl:") || line->starts_with("ssh") || line->starts_with("Connection"))
      return std::string(*line);
  }
  return kept.empty() ? std::string() : std::string(kept.back());
}

std::vector<ServerReply> serverReplies(std::string_view standardError) {
  std::vector<ServerReply> replies;
  for (std::string_view line : RemoteListing::lines(standardError)) {
    // A progress bar may stand in front of the reply on the same line.
    const std::size_t at = line.find("< ");
    if (at == std::string_view::npos ||
        line.substr(0, at).find_first_not_of(kBarCharacters) != std::string_view::npos)
      continue;
    const std::string_view reply = trimSpacesAndTabs(line.substr(at + 2));
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (reply.size() < 3 || !digit(reply[0]) || !digit(reply[1]) || !digit(reply[2])) continue;
    if (reply.size() > 3 && reply[3] != ' ' && reply[3] != '-') continue;
    const int number = (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
    replies.push_back({number, std::string(reply)});
  }
  return replies;
}

bool unreachable(const TransportError& error) { return error.kind() == Kind::cannotConnect; }

TransportError curl(int code, std::string_view standardError, int reply, bool plainFtp) {
  const std::string message = lastMessage(standardError);
  const std::string lower = lowered(message);
  const std::vector<ServerReply> replies = serverReplies(standardError);
  const auto findReply = [&](const auto& test) -> const ServerReply* {
    const auto found = std::find_if(replies.rbegin(), replies.rend(), test);
    return found == replies.rend() ? nullptr : &*found;
  };
  const auto replied = [&](int number) {
    return hasReplyCode(lower, std::to_string(number)) || reply == number ||
           findReply([&](const ServerReply& r) { return r.code == number; });
  };
  // Out of space: refused outright (552, 452), or a local error while the file came in (451 after
  // the server opened the data connection), as servers answer when their disk fills up.
  const ServerReply* storeFailed = nullptr;
  for (std::size_t i = 1; i < replies.size(); ++i) {
    if (replies[i].code == 451 && (replies[i - 1].code == 150 || replies[i - 1].code == 125))
      storeFailed = &replies[i];
  }
  if (replied(552) || replied(452) || storeFailed || code == 70 ||
      containsAny(lower, {"quota", "disk full", "no space"})) {
    const ServerReply* said = findReply([](const ServerReply& r) { return r.code == 552 || r.code == 452; });
    if (!said) said = storeFailed;
    return {Kind::quota, said ? said->text : message};
  }
  // A plain login that the server turns away because it wants TLS, by its words ("530 Non-anonymous
  // sessions must use encryption.", "421 Sorry, cleartext sessions ... are not accepted") or, for a
  // login refused with 550 or 534 (the answer to USER before TLS), by the code.
  const bool loggedIn = findReply([](const ServerReply& r) { return r.code == 230; }) != nullptr;
  if (plainFtp && !loggedIn) {
    const ServerReply* wantsTls = findReply([](const ServerReply& r) {
      return r.code >= 400 && containsAny(lowered(r.text), {"tls", "ssl", "encrypt", "cleartext"});
    });
    if (wantsTls) return {Kind::tlsRequired, wantsTls->text};
  }
  const bool loginRefused =
      code == 67 || replied(530) || containsAny(lower, {"login denied", "not logged in"});
  if (loginRefused && plainFtp && !replied(530) && (replied(550) || replied(534) || replied(421))) {
    return {Kind::tlsRequired, ""};
  }
  if (loginRefused) return {Kind::loginFailed, ""};
  // Timed out before the server said a word: no connection was ever made.
  if (code == 28 && replies.empty()) return {Kind::cannotConnect, message};
  if (code == 3) return {Kind::invalidInput, message};
  if (codeIn(code, {6, 7})) return {Kind::cannotConnect, message};
  if (codeIn(code, {8, 10, 12, 13, 14, 15, 18, 30, 31, 52, 55, 56, 92})) return {Kind::interrupted, message};
  if (code == 9) return {Kind::permission, message};
  if (codeIn(code, {23, 26})) return {Kind::localFile, message};
  if (code == 25) return {Kind::refused, message};
  if (code == 28) return {Kind::timeout, message};
  if (codeIn(code, {35, 51, 58, 59, 60, 64, 66, 77, 80, 82, 83, 90, 91})) return {Kind::tls, message};
  if (code == 78) return {Kind::notFound, message};
  if (codeIn(code, {130, 143})) return {Kind::cancelled, ""};
  return {Kind::other, otherDetail("curl", code, message)};
}

namespace {

// The line without its quoted names, lower-cased: what ssh or sftp itself says.
std::string ownWords(std::string_view line) {
  std::string result;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      result += c;
    }
  }
  return lowered(result);
}

// The message of a file error: what follows the last ": " ("dest open : no such file or directory"),
// or the whole line.
std::string_view messagePart(std::string_view words) {
  const std::size_t at = words.rfind(": ");
  return at == std::string_view::npos ? words : words.substr(at + 2);
}

struct SftpRow {
  enum class Where { line, message, sshConnect, whole };
  Where where;
  std::initializer_list<std::string_view> words;
  Kind kind;
  const char* fixedDetail;  // nullptr: the matching line
};

bool rowMatches(const SftpRow& row, const std::string& words) {
  using Where = SftpRow::Where;
  switch (row.where) {
    case Where::line: return containsAny(words, row.words);
    case Where::message: return containsAny(messagePart(words), row.words);
    case Where::sshConnect:
      return (words.starts_with("ssh: connect to host ") || words.starts_with("ssh: could not resolve")) &&
             containsAny(messagePart(words), row.words);
    case Where::whole:
      return std::any_of(row.words.begin(), row.words.end(), [&](std::string_view w) { return words == w; });
  }
  return false;
}

}  // namespace

TransportError sftp(int code, std::string_view standardError, bool signaled) {
  using Where = SftpRow::Where;
  static const std::array<SftpRow, 11> kRows{{
      {Where::line,
       {"permission denied (", "too many authentication failures"},
       Kind::loginFailed,
       "SFTP needs an SSH key the server accepts"},
      {Where::line,
       {"host key verification failed", "remote host identification has changed"},
       Kind::hostKey,
       ""},
      {Where::sshConnect,
       {"connection refused", "no route to host", "network is unreachable", "name or service not known",
        "temporary failure in name resolution"},
       Kind::cannotConnect,
       nullptr},
      // No word from the server: the route is gone, or something listens that never answers (no
      // banner, or a close before it). Not reached, as an FTP server that says nothing.
      {Where::sshConnect, {"timed out"}, Kind::cannotConnect, nullptr},
      {Where::line, {"during banner exchange", "kex_exchange_identification"}, Kind::cannotConnect, nullptr},
      // A session that was up and then went away: tried again like any dropped transfer.
      {Where::line,
       {"closed by remote host", "not responding", "broken pipe", "connection reset"},
       Kind::interrupted,
       nullptr},
      {Where::message, {"no space left", "quota", "disk full"}, Kind::quota, nullptr},
      {Where::message, {"permission denied"}, Kind::permission, nullptr},
      {Where::message, {"no such file", "not found"}, Kind::notFound, nullptr},
      {Where::line, {"connection timed out"}, Kind::timeout, nullptr},
      {Where::whole, {"connection closed", "connection closed."}, Kind::interrupted, nullptr},
  }};
  // Every line: a name may hold "#", and sftp draws no progress bar in batch mode.
  std::vector<std::string_view> kept;
  for (std::string_view line : RemoteListing::lines(standardError)) {
    if (line = trimSpacesAndTabs(line); !line.empty()) kept.push_back(line);
  }
  for (const SftpRow& row : kRows) {
    for (auto line = kept.rbegin(); line != kept.rend(); ++line) {
      if (!rowMatches(row, ownWords(*line))) continue;
      return {row.kind, row.fixedDetail ? std::string(row.fixedDetail) : std::string(*line)};
    }
  }
  // Killed on its own (SIGPIPE when the shared connection under it went away): a dropped session.
  if (signaled) return {Kind::interrupted, "sftp ended by signal " + std::to_string(code)};
  return {Kind::other, otherDetail("sftp", code, lastMessage(standardError))};
}

}  // namespace tavimond::ExitMapping
