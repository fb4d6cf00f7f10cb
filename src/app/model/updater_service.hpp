#pragma once

// The update service: the menu's "Check for Updates..." and the settings window's update section over
// an UpdateBackend. Without a backend (the build names no update feed) the service is unconfigured:
// no check can start, the automatic-check setting reads false and ignores writes, and the beta choice
// is still stored under "getBetaUpdates". GUI thread only.

#include "app/model/sys_log.hpp"
#include "app/model/update_backend.hpp"
#include "core/settings/settings_store.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavimond::app {

class UpdaterService {
 public:
  // The header that carries the channel token with every update request.
  static constexpr const char* kChannelHeader = "X-Tavimond-Channel";

  enum class Field { canCheckForUpdates, automaticallyChecksForUpdates, getsBetaUpdates };
  using Observer = std::function<void(Field)>;

  // `backend` null: unconfigured. `channelToken`, when present and not empty, goes with every request
  // in kChannelHeader. A backend that fails to start is logged to `sysLog` and kept.
  UpdaterService(SettingsStore settings, SysLog& sysLog, std::unique_ptr<UpdateBackend> backend,
                 std::optional<std::string> channelToken = std::nullopt);
  UpdaterService(const UpdaterService&) = delete;
  UpdaterService& operator=(const UpdaterService&) = delete;

  bool isConfigured() const { return backend_ != nullptr; }
  bool canCheckForUpdates() const { return canCheck_; }
  // Does nothing when unconfigured.
  void checkForUpdates();

  bool automaticallyChecksForUpdates() const;
  void setAutomaticallyChecksForUpdates(bool value);
  // "getBetaUpdates", false when missing; a change resets the update cycle when configured.
  bool getsBetaUpdates() const;
  void setGetsBetaUpdates(bool value);

  // Observers hear of a change before it is made (as the settings window's bindings expect).
  std::uint64_t observe(Observer observer);
  void unobserve(std::uint64_t id);

 private:
  void notify(Field field);

  const SettingsStore settings_;
  std::unique_ptr<UpdateBackend> backend_;
  bool canCheck_ = false;
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t nextObserver_ = 1;
};

}  // namespace tavimond::app
