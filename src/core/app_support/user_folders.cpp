/*
 * Resolves per-user folders from environment variables, falling back to the account database for
 * the home folder. The XDG config and data folders build on home(), so a changed HOME moves them
 * too unless their own variable is set. The runtime folder has no fallback.
 */
#include "core/app_support/user_folders.hpp"

#include "core/fs/private_entries.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavimond::userFolders {
namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  // An empty value starts with its terminating NUL, so this test rejects it along with relative
  // paths.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// getpw*_r with a buffer that grows when the account record does not fit.
template <typename Lookup>
std::optional<std::filesystem::path> accountHome(Lookup lookup) {
  // sysconf returns -1 when there is no fixed limit; the buffer then starts at 4096 bytes.
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    // Doubles the buffer until it reaches 1 MiB; a record that still does not fit counts as not
    // found.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    // pw_dir points into the local buffer, so the path has to copy it before returning.
    return std::filesystem::path(found->pw_dir);
  }
}

std::filesystem::path xdgFolder(const char* variable, const char* underHome) {
  if (auto folder = absoluteVariable(variable)) return *folder;
  return home() / underHome;
}

}  // namespace

std::filesystem::path home() {
  if (auto folder = absoluteVariable("HOME")) return *folder;
  const uid_t uid = ::getuid();
  auto folder = accountHome([uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
    return ::getpwuid_r(uid, entry, buffer, size, found);
  });
  return folder.value_or("/");
}

std::optional<std::filesystem::path> home(std::string_view userName) {
  // getpwnam_r needs a NUL-terminated name, which a string_view does not guarantee.
  const std::string name(userName);
  return accountHome([&name](passwd* entry, char* buffer, std::size_t size, passwd** found) {
    return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
  });
}

std::filesystem::path configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> runtimeFolder() {
  std::optional<std::filesystem::path> folder = absoluteVariable("XDG_RUNTIME_DIR");
  if (!folder || !fs::isPrivateFolder(*folder)) return std::nullopt;
  return folder;
}

}  // namespace tavimond::userFolders
