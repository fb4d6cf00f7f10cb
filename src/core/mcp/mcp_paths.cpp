/*
 * Turns path text from the assistant into files and folders the tools can use, or into a sentence
 * saying why not. Text is expanded and checked first, then put in lexical form for display, then
 * resolved through links, and only the resolved target is tested for kind and permission. Photo
 * checks run over a whole list and accept all of it or none. Results are a snapshot: a file can
 * change afterwards, so later reads and writes still have to handle failure.
 */
#include "core/mcp/mcp_paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "core/photo/photo_file.hpp"
#include "core/text/text.hpp"

namespace tavimond::MCPPaths {
namespace {

constexpr const char* kNotAbsolute = "is not an absolute path. Give the full path, starting with / or ~/.";

// An empty HOME counts as unset and falls through to the user database, then to "/". The entry
// from getpwuid lives in storage that later calls may overwrite, so it is copied into a string at
// once.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

bool isHorizontalSpace(char32_t c) { return c == U' ' || c == U'\t'; }

// The lexical form of an absolute path: "." and ".." segments and repeated or trailing slashes gone.
std::string standardized(const std::string& absolute) {
  // Works on the text alone: "/a/./b//c/" becomes "/a/b/c", and ".." removes the segment before it
  // without following links. lexically_normal keeps one trailing slash, which the loop drops,
  // while the size test keeps "/" itself.
  std::string out = std::filesystem::path(absolute).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// Changes A to Z only, so the result does not depend on the locale: "JPG" becomes "jpg".
std::string lowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// With the home folder /home/u, " ~/a.jpg" becomes "/home/u/a.jpg"; substr(1) drops the tilde and
// keeps the slash. "~name/a.jpg" comes back unchanged and later fails the test for a leading
// slash.
std::string expand(const std::string& path) {
  const std::string trimmed = text::trim(path, isHorizontalSpace);
  if (trimmed == "~") return homeFolder();
  if (trimmed.starts_with("~/")) return homeFolder() + trimmed.substr(1);
  return trimmed;
}

std::string readableList() {
  std::string list;
  for (const std::string& extension : PhotoFile::readableExtensions) {  // a std::set: already sorted
    if (!list.empty()) list += ", ";
    list += extension;
  }
  return list;
}

std::string shown(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(path.size());
  const auto escape = [&out](unsigned code) {
    out += "\\u00";
    out += kHex[code >> 4];
    out += kHex[code & 0xf];
  };
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte == 0x7f) {
      escape(byte);
    } else if (byte == 0xc2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(path[i + 1]) <= 0x9f) {
      // In UTF-8 the byte 0xc2 followed by 0x80 to 0x9f stands for the code point equal to that
      // second byte, so the byte can be escaped directly. ++i steps over it.
      escape(static_cast<unsigned char>(path[++i]));  // U+0080 to U+009F
    } else {
      out += path[i];
    }
  }
  return out;
}

// Either `url` or `reason` is set in the result, not both. `display` is what messages show, and
// `url` is the file behind any links, which is what the tools open.
Problem problem(const std::string& path) {
  const std::string expanded = expand(path);
  if (expanded.empty()) return {path, std::nullopt, "is empty."};
  // Before any call of the system, which would stop at the NUL and look at another path.
  if (expanded.find('\0') != std::string::npos) return {path, std::nullopt, "contains an invalid character."};
  if (!expanded.starts_with("/")) return {expanded, std::nullopt, kNotAbsolute};

  const std::string display = standardized(expanded);
  const std::optional<std::string> target = resolved(display);
  if (!target) {
    // realpath fails on a link that leads nowhere; the link itself still exists.
    struct stat link {};
    if (::lstat(display.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return {display, std::nullopt, "is a link to a file that does not exist."};
    }
    return {display, std::nullopt, "does not exist."};
  }
  struct stat status {};
  if (::stat(target->c_str(), &status) != 0) return {display, std::nullopt, "does not exist."};
  if (S_ISDIR(status.st_mode)) return {display, std::nullopt, "is a folder, not a photo."};
  if (!S_ISREG(status.st_mode)) return {display, std::nullopt, "is not an ordinary file."};

  // The extension is that of the resolved target, so a link named a.jpg that leads to notes.txt is
  // refused.
  const std::string extension = std::filesystem::path(*target).extension().string();
  const std::string bare = extension.empty() ? std::string() : lowerAscii(extension.substr(1));
  if (!PhotoFile::readableExtensions.contains(bare)) {
    return {display, std::nullopt, "is not a supported photo type. Tavimond reads " + readableList() + "."};
  }
  // AT_EACCESS asks for the effective user, the identity that opening the file uses; without it
  // the real user would be tested.
  if (::faccessat(AT_FDCWD, target->c_str(), R_OK, AT_EACCESS) != 0) {
    return {display, std::nullopt, "cannot be read: no permission."};
  }
  return {display, std::filesystem::path(*target), std::nullopt};
}

// The limit counts the paths as given, before duplicates are dropped. Accepted photos keep the
// order of the input.
std::variant<std::vector<MCPPhoto>, MCPPathError> photos(const std::vector<std::string>& paths,
                                                         std::int64_t limit) {
  const auto count = static_cast<std::int64_t>(paths.size());
  if (count > limit) {
    return MCPPathError{"That is " + std::to_string(count) + " paths; the most one call takes is " +
                        std::to_string(limit) + ". Split them into smaller calls."};
  }
  std::vector<MCPPhoto> accepted;
  std::vector<std::string> lines;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    Problem p = problem(path);
    if (p.reason) {
      lines.push_back(shown(p.display) + " " + *p.reason);
    } else if (seen.insert(p.url->string()).second) {
      accepted.push_back({std::move(p.display), std::move(*p.url)});
    }
  }
  if (lines.empty()) return accepted;

  std::string message = "Nothing was done. " + std::to_string(lines.size()) + " of " + std::to_string(count) +
                        (count == 1 ? " path" : " paths") + " cannot be used:";
  // With 12 bad paths the message lists ten and ends with "(and 2 more)".
  const std::size_t listed = std::min<std::size_t>(lines.size(), 10);
  for (std::size_t i = 0; i < listed; ++i) message += "\n" + lines[i];
  if (lines.size() > listed) message += "\n(and " + std::to_string(lines.size() - listed) + " more)";
  return MCPPathError{message};
}

std::variant<std::filesystem::path, MCPPathError> folder(const std::string& path) {
  const std::string expanded = expand(path);
  if (expanded.empty()) return MCPPathError{"is empty."};
  if (expanded.find('\0') != std::string::npos) return MCPPathError{"contains an invalid character."};
  if (!expanded.starts_with("/")) return MCPPathError{shown(expanded) + " " + kNotAbsolute};

  const std::string display = standardized(expanded);
  const std::optional<std::string> target = resolved(display);
  struct stat status {};
  if (!target || ::stat(target->c_str(), &status) != 0) {
    return MCPPathError{shown(target.value_or(display)) +
                        " does not exist. Tavimond does not create folders here; create it first."};
  }
  if (!S_ISDIR(status.st_mode)) return MCPPathError{shown(*target) + " is a file, not a folder."};
  // Creating an entry in a folder takes both write and search permission, hence W_OK with X_OK.
  if (::faccessat(AT_FDCWD, target->c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return MCPPathError{shown(*target) + " cannot be written to: no permission."};
  }
  return std::filesystem::path(*target);
}

std::filesystem::path freeName(const std::string& name, const std::filesystem::path& folder) {
  // Only an entry that is there takes a name. When the folder cannot be looked into, the name is
  // given back and the exclusive creation reports why it cannot be used.
  const auto isFree = [](const std::filesystem::path& candidate) {
    struct stat status {};
    // lstat does not follow links, so a link that leads nowhere still counts as taking the name.
    return ::lstat(candidate.c_str(), &status) != 0;
  };
  std::filesystem::path candidate = folder / name;
  if (isFree(candidate)) return candidate;
  const std::size_t dot = name.rfind('.');
  // A dot in first place does not start an extension: ".notes" gets the number at its end, as
  // ".notes-2".
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  // Counting starts at 2 because the plain name is the first: with "a.csv" and "a-2.csv" both
  // there, the result is "a-3.csv". Nothing reserves the name, so the caller must create the file
  // without replacing, as writeExclusively does.
  for (std::int64_t n = 2;; ++n) {
    candidate = folder / (stem + "-" + std::to_string(n) + extension);
    if (isFree(candidate)) return candidate;
  }
}

}  // namespace tavimond::MCPPaths
