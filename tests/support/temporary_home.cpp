/*
 * Makes a fresh home folder and points the environment at it, then deletes the folder at the end.
 * Create it before code that reads these variables.
 */
#include "temporary_home.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace tavimond::testing {

TemporaryHome::TemporaryHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavimond-home-XXXXXX").string();
  // Leaves path_ empty and the environment untouched, which ready() reports and the destructor
  // takes as nothing to remove.
  if (::mkdtemp(pattern.data()) == nullptr) return;
  path_ = pattern;
  ::setenv("HOME", path_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (path_ / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (path_ / ".cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (path_ / ".local/state").c_str(), 1);
  const std::filesystem::path runtime = path_ / "runtime";
  if (::mkdir(runtime.c_str(), 0700) == 0) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

TemporaryHome::~TemporaryHome() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tavimond::testing
