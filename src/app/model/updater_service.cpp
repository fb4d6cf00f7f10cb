/*
 * Forwards update actions to an optional backend and tells observers which field is changing. The
 * constructor configures and starts the backend once; with none, later calls skip it. The two
 * setters notify before they write, so an observer that reads the service during the call still
 * gets the old value.
 */
#include "app/model/updater_service.hpp"

#include "core/base/log.hpp"
#include "core/settings/beta_updates.hpp"

#include <exception>
#include <utility>

namespace tavimond::app {

UpdaterService::UpdaterService(SettingsStore settings, SysLog& sysLog, std::unique_ptr<UpdateBackend> backend,
                               std::optional<std::string> channelToken)
    : settings_(std::move(settings)), backend_(std::move(backend)) {
  if (!backend_) return;
  if (channelToken && !channelToken->empty()) backend_->setHttpHeaders({{kChannelHeader, *channelToken}});
  // Works out the channels on each call, from the lambda's own copy of the settings store.
  backend_->setAllowedChannels([settings = settings_] { return BetaUpdates::allowedChannels(settings); });
  try {
    backend_->start();
  } catch (const std::exception& e) {
    sysLog.error(std::string("Tavimond updater failed to start: ") + e.what());
  }
  // Reached after a failed start too, since the catch above swallows the exception.
  backend_->observeCanCheck([this](bool canCheck) {
    canCheck_ = canCheck;
    notify(Field::canCheckForUpdates);
  });
}

void UpdaterService::checkForUpdates() {
  if (backend_) backend_->checkForUpdates();
}

bool UpdaterService::automaticallyChecksForUpdates() const {
  return backend_ ? backend_->automaticallyChecks() : false;
}

void UpdaterService::setAutomaticallyChecksForUpdates(bool value) {
  notify(Field::automaticallyChecksForUpdates);
  if (backend_) backend_->setAutomaticallyChecks(value);
}

bool UpdaterService::getsBetaUpdates() const {
  return settings_.boolean(BetaUpdates::settingsKey).value_or(false);
}

void UpdaterService::setGetsBetaUpdates(bool value) {
  notify(Field::getsBetaUpdates);
  try {
    // settings_ is const, so the write goes through a temporary copy.
    SettingsStore(settings_).set(BetaUpdates::settingsKey, value);
  } catch (const std::exception& e) {
    log::warning("settings", std::string("could not store the beta choice: ") + e.what());
  }
  if (backend_) backend_->resetUpdateCycle();
}

std::uint64_t UpdaterService::observe(Observer observer) {
  const auto id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void UpdaterService::unobserve(std::uint64_t id) { observers_.erase(id); }

void UpdaterService::notify(Field field) {
  // Iterating over a copy lets an observer add or remove observers during the call: one removed
  // meanwhile is skipped, one added waits for the next change.
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) {
    if (observers_.contains(id)) observer(field);
  }
}

}  // namespace tavimond::app
