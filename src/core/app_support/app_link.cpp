#include "core/app_support/app_link.hpp"

#include "core/app_support/user_folders.hpp"
#include "core/text/ascii.hpp"

#include <string>

namespace tavimond {
namespace {

using text::asciiLowered;
using text::hexDigitValue;
using text::isAsciiDigit;
using text::isAsciiLetter;

// Percent-decodes; a '+' stays a '+'. Nothing when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int high = hexDigitValue(s[i + 1]);
    const int low = hexDigitValue(s[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

struct Parts {
  std::string scheme;
  std::string host;  // empty when the link has no authority
  std::optional<std::string_view> query;
};

std::optional<Parts> split(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(url[0])) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Parts parts;
  parts.scheme = asciiLowered(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority = authority.substr(at + 1);
    if (const std::size_t port = authority.rfind(':'); port != std::string_view::npos)
      authority = authority.substr(0, port);
    parts.host = asciiLowered(authority);
  }
  return parts;
}

// "~" and "~/..." stand for the user's home folder, "~name/..." for that account's home folder; a
// name without an account leaves the text as it is.
std::string expandTilde(const std::string& path) {
  if (!path.starts_with('~')) return path;
  const std::size_t slash = path.find('/');
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const auto folder = user.empty() ? std::optional(userFolders::home()) : userFolders::home(user);
  if (!folder) return path;
  std::string expanded = folder->string();
  while (expanded.size() > 1 && expanded.ends_with('/')) expanded.pop_back();
  if (slash != std::string::npos) expanded += (expanded == "/" ? path.substr(slash + 1) : path.substr(slash));
  return expanded;
}

}  // namespace

std::optional<AppLink> AppLink::parse(std::string_view url) {
  const auto parts = split(url);
  if (!parts || parts->scheme != "tavimond" || parts->host != "add" || !parts->query) return std::nullopt;

  AppLink link;
  std::string_view query = *parts->query;
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(start, end - start);
    start = end + 1;

    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;  // an item without a value
    const auto name = percentDecoded(item.substr(0, equals));
    const auto value = percentDecoded(item.substr(equals + 1));
    // A malformed escape makes the whole link unreadable, as a link that cannot be split.
    if (!name || !value) return std::nullopt;
    // A value's bytes are the path's, UTF-8 or not (a file name in another encoding).
    if (*name != "path") continue;
    // An embedded NUL would cut the path short in every system call that receives it.
    if (value->find('\0') != std::string::npos) continue;
    const std::string path = expandTilde(*value);
    if (path.starts_with('/')) link.files.emplace_back(path);
  }
  if (link.files.empty()) return std::nullopt;
  return link;
}

}  // namespace tavimond
