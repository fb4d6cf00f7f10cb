/*
 * Keeps settings as one JSON object in a file, read afresh on each access, so no cached copy can
 * go stale. Reads take no lock and rely on the file being replaced atomically. Changes all go
 * through update, which holds a lock across reading, altering and writing the whole object. A file
 * that does not hold an object reads as empty, and the next change moves it aside before writing a
 * new one.
 */
#include "core/settings/settings_store.hpp"

#include "core/app_support/user_folders.hpp"
#include "core/base/log.hpp"
#include "core/build_config.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/fs/move_aside.hpp"
#include "core/fs/private_entries.hpp"
#include "core/json/json_numbers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace tavimond {
namespace {

// The settings object as stored now; nothing when the file is missing. `unreadable` tells a file that
// exists but does not hold a JSON object.
struct Snapshot {
  json::Value object = json::Value::object();
  bool unreadable = false;
};

Snapshot readSnapshot(const std::filesystem::path& file) {
  Snapshot snapshot;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return snapshot;
  try {
    json::Value parsed = json::parse(fs::readFile(file));
    // Valid JSON of another kind, such as an array, falls through to unreadable just as a parse
    // error does, though without a warning in the log.
    if (parsed.is_object()) {
      snapshot.object = std::move(parsed);
      return snapshot;
    }
  } catch (const std::exception& e) {
    log::warning("settings", file.string() + " could not be read: " + e.what());
  }
  snapshot.unreadable = true;
  return snapshot;
}

// Held for one read-modify-write. The lock file stays beside the settings file: the settings file
// itself is replaced on every write, so it cannot carry the lock.
class WriteLock {
 public:
  explicit WriteLock(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    fs::createPrivateFolders(folder);
    const std::filesystem::path lockFile = folder / ("." + file.filename().string() + ".lock");
    // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would
    // hold the lock even after it is closed here.
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + lockFile.string());
    // Waits until the other holder is done. A signal can interrupt the wait, which is no failure,
    // so the call is repeated.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno. The descriptor is closed by hand because the
      // destructor does not run when a constructor throws.
      const int error = errno;
      ::close(fd_);
      throw std::system_error(error, std::generic_category(), "cannot lock " + lockFile.string());
    }
  }
  ~WriteLock() { ::close(fd_); }  // closing the descriptor releases the lock
  // A copy would close the same descriptor a second time and drop the lock early.
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  int fd_ = -1;
};

void moveAside(const std::filesystem::path& file) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Never over an earlier copy: a second damaged file within the same second gets a counter.
  const auto nameFor = [&file, seconds](int n) {
    // For settings.json the first name is settings.unreadable-<seconds>.json, and with n at 2 it
    // is settings.unreadable-<seconds>-2.json.
    return file.parent_path() / (file.stem().string() + ".unreadable-" + std::to_string(seconds) +
                                 (n == 1 ? "" : "-" + std::to_string(n)) + ".json");
  };
  std::error_code ec;
  if (!fs::moveAside(file, nameFor, ec))
    throw std::system_error(ec, "cannot move the unreadable settings file " + file.string() + " aside");
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path SettingsStore::standardPath() {
  return userFolders::configHome() / build::applicationId / "settings.json";
}

std::optional<json::Value> SettingsStore::value(std::string_view key) const {
  Snapshot snapshot = readSnapshot(file_);
  // A key stored as null is found and returned as a null value; only a missing key gives nothing.
  auto it = snapshot.object.find(key);
  if (it == snapshot.object.end()) return std::nullopt;
  return std::move(*it);
}

std::optional<bool> SettingsStore::boolean(std::string_view key) const {
  auto stored = value(key);
  // Nothing is converted: a stored 1 or "true" reads as no value, and the caller's default
  // applies.
  if (!stored || !stored->is_boolean()) return std::nullopt;
  return stored->get<bool>();
}

std::optional<std::int64_t> SettingsStore::integer(std::string_view key) const {
  auto stored = value(key);
  if (!stored) return std::nullopt;
  return json::integerIn<std::int64_t>(*stored);
}

std::optional<std::string> SettingsStore::text(std::string_view key) const {
  auto stored = value(key);
  if (!stored || !stored->is_string()) return std::nullopt;
  return stored->get<std::string>();
}

void SettingsStore::set(std::string_view key, bool value) { update(key, json::Value(value)); }
void SettingsStore::set(std::string_view key, std::int64_t value) { update(key, json::Value(value)); }
void SettingsStore::set(std::string_view key, std::string_view value) {
  update(key, json::Value(std::string(value)));
}
void SettingsStore::remove(std::string_view key) { update(key, std::nullopt); }

void SettingsStore::update(std::string_view key, std::optional<json::Value> value) {
  // Taken before the read. If two processes both read first and then wrote in turn, the second
  // would write back an object without the first one's change.
  WriteLock lock(file_);
  Snapshot snapshot = readSnapshot(file_);
  // The snapshot is empty in this case, so the new file starts with just the key being set. A
  // failed move throws before the write, which leaves the damaged file where it was.
  if (snapshot.unreadable) moveAside(file_);
  if (value) {
    snapshot.object[std::string(key)] = std::move(*value);
  } else {
    // Erasing a key that is not there changes nothing, but the file is still written.
    snapshot.object.erase(std::string(key));
  }
  // The lock is still held here and is released on return, once the new file is in place.
  fs::writeFileAtomically(file_, json::write(snapshot.object, {.pretty = true}) + "\n",
                          {.privateToUser = true});
}

}  // namespace tavimond
