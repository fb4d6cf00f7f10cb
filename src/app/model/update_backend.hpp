#pragma once

// The application update framework as the update service uses it: it checks an update feed for new
// versions of the program and shows its own windows for that. A backend exists only when the build
// names a feed; it knows its feed. Called on the GUI thread.

#include <functional>
#include <map>
#include <set>
#include <string>

namespace tavimond::app {

class UpdateBackend {
 public:
  using Channels = std::function<std::set<std::string>()>;

  virtual ~UpdateBackend() = default;
  // Headers sent with every request the updater makes from now on.
  virtual void setHttpHeaders(std::map<std::string, std::string> headers) = 0;
  // The channels besides the default one that updates may come from; asked before each check.
  virtual void setAllowedChannels(Channels channels) = 0;
  // Starts the updater; throws (a tavimond::Error) when it cannot start.
  virtual void start() = 0;
  // Delivers whether a check can start now: at once, then at every change.
  virtual void observeCanCheck(std::function<void(bool)> observer) = 0;
  // A check the user asked for, with the framework's own progress and result windows.
  virtual void checkForUpdates() = 0;
  // The updater's own automatic-check setting.
  virtual bool automaticallyChecks() const = 0;
  virtual void setAutomaticallyChecks(bool value) = 0;
  // Starts the update cycle again after a short delay (the allowed channels changed).
  virtual void resetUpdateCycle() = 0;
};

}  // namespace tavimond::app
