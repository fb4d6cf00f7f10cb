#pragma once

// The opt-in to beta releases and the update channels it allows.

#include <set>
#include <string>

namespace tavimond {

class SettingsStore;

namespace BetaUpdates {

inline constexpr const char* settingsKey = "getBetaUpdates";
inline constexpr const char* channel = "beta";

// {"beta"} when opted in, else the empty set.
std::set<std::string> allowedChannels(bool optedIn);
// The same for the boolean stored under settingsKey; a missing or non-boolean value is false.
std::set<std::string> allowedChannels(const SettingsStore& defaults);

}  // namespace BetaUpdates
}  // namespace tavimond
