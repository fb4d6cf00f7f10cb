/*
 * Maps the beta opt-in to a set of channel names, with a missing setting counting as not opted in.
 */
#include "core/settings/beta_updates.hpp"

#include "core/settings/settings_store.hpp"

namespace tavimond::BetaUpdates {

std::set<std::string> allowedChannels(bool optedIn) {
  if (!optedIn) return {};
  return {channel};
}

std::set<std::string> allowedChannels(const SettingsStore& defaults) {
  return allowedChannels(defaults.boolean(settingsKey).value_or(false));
}

}  // namespace tavimond::BetaUpdates
