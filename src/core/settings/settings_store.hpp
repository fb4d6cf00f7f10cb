#pragma once

// The program's settings: one JSON object in $XDG_CONFIG_HOME/<bundle id>/settings.json, shared by the
// desktop program and the headless and assistant modes.
//
// Values keep their JSON type: a key that holds the text "true" is not a boolean, and a typed read of
// a key whose value has another type gives nothing, exactly as for a missing key. Every read sees the
// file as it is now, so a change made by another process is seen at the next read. Every write is a
// read-modify-write of the whole file under an exclusive lock, renamed into place, so two processes
// that write different keys at the same time both keep their change. A file it makes is the
// user's alone (0600, in folders it makes 0700); a replaced one keeps its mode.

#include "core/json/json_writer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavimond {

class SettingsStore {
 public:
  // A store over the given file; nothing is read or created until it is used.
  explicit SettingsStore(std::filesystem::path file);

  // The program's own settings file, $XDG_CONFIG_HOME/<bundle id>/settings.json.
  static std::filesystem::path standardPath();
  static SettingsStore standard() { return SettingsStore(standardPath()); }

  const std::filesystem::path& path() const { return file_; }

  // Typed reads: the stored value when it has that type, else nothing.
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;
  // Whatever is stored under the key, of any type.
  std::optional<json::Value> value(std::string_view key) const;

  // Writes throw std::system_error naming the file when it cannot be written; the file is then
  // unchanged. A settings file that is not a JSON object is moved aside beside itself (as
  // settings.unreadable-<seconds since 1970>.json) rather than overwritten.
  void set(std::string_view key, bool value);
  void set(std::string_view key, std::int64_t value);
  void set(std::string_view key, int value) { set(key, static_cast<std::int64_t>(value)); }
  void set(std::string_view key, std::string_view value);
  void set(std::string_view key, const char* value) { set(key, std::string_view(value)); }
  void set(std::string_view key, const std::string& value) { set(key, std::string_view(value)); }
  void remove(std::string_view key);

 private:
  void update(std::string_view key, std::optional<json::Value> value);

  std::filesystem::path file_;
};

}  // namespace tavimond
