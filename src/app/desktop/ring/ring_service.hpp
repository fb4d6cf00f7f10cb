#pragma once

// The desktop program's pointer ring: its settings (the standard settings file, prefix "velnora"), its
// one controller shared by the main window's in-window trigger and the desktop-wide trigger, and the
// four entries run on the application model. One instance, made by the program's composition root and
// handed to the windows. Main thread only.
//
// The desktop-wide trigger needs X11: in a Wayland session XWayland sees only the drags of X11 programs,
// so `start()` installs nothing there and the ring opens only over the program's own window; on Qt's
// Wayland platform the ring cannot be placed at all.

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

#include "core/settings/settings_store.hpp"
#include "ring/core/ring_action.hpp"
#include "ring/core/ring_controller.hpp"
#include "ring/core/ring_settings.hpp"

namespace velnora {
class X11Session;
class GlobalDragTrigger;
class QtRingPlatform;
class QtRingScheduler;
}  // namespace velnora

namespace tavimond::app {
class AppModel;
}

namespace tavimond::desktop {

class RingService {
 public:
  // Where the program runs, as far as the ring cares.
  struct Desktop {
    bool waylandSession = false;   // XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY set
    bool waylandPlatform = false;  // Qt draws through Wayland itself
    static Desktop fromEnvironment();
  };

  // `activate` brings the main window forward; a window manager may refuse.
  RingService(app::AppModel& model, SettingsStore store, std::function<void()> activate, Desktop desktop);
  ~RingService();
  RingService(const RingService&) = delete;
  RingService& operator=(const RingService&) = delete;

  velnora::RingSettings& settings() { return settings_; }
  const Desktop& desktop() const { return desktop_; }
  // Made on the first call; lives as long as the service.
  velnora::RingController& controller();

  // Makes the desktop-wide trigger once and starts it; nothing on Wayland or without an X display.
  void start();
  bool isRunning() const;

  // The four entries, made anew at every call.
  static QList<velnora::RingAction> actions();
  // Runs an entry on the dropped items: an unknown id does nothing; otherwise the main window comes
  // forward and the model adds, adds and describes, learns from folders, or imports the first item as
  // buyer searches.
  void perform(const velnora::RingAction& action, const QList<QUrl>& urls);

 private:
  app::AppModel& model_;
  std::function<void()> activate_;
  Desktop desktop_;
  velnora::RingSettings settings_;
  std::unique_ptr<velnora::X11Session> x11_;
  std::unique_ptr<velnora::QtRingPlatform> platform_;
  std::unique_ptr<velnora::QtRingScheduler> scheduler_;
  std::unique_ptr<velnora::RingController> controller_;
  std::unique_ptr<velnora::GlobalDragTrigger> trigger_;
};

}  // namespace tavimond::desktop
