/*
 * Builds the ring on first use and connects it to the application model. controller() makes the
 * parts in the order they depend on each other: X11 session, platform, scheduler, controller.
 * start() adds the desktop-wide trigger on top where X11 allows it, and a chosen entry comes back
 * through perform(), which brings the window forward and calls the model.
 */
#include "app/desktop/ring/ring_service.hpp"

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/model/app_model.hpp"
#include "ring/actions/ring_actions.hpp"
#include "ring/core/qt_ring_scheduler.hpp"
#include "ring/entries/ring_entries.hpp"
#include "ring/global/global_drag_trigger.hpp"
#include "ring/global/x11_drag_monitor.hpp"
#include "ring/ui/qt_ring_platform.hpp"
#include "ring/ui/ring_panel.hpp"
#include "ring/ui/ring_view.hpp"
#include "ring/ui/x11_session.hpp"

namespace tavimond::desktop {
namespace {

// Items that are not local files, such as web links, are dropped, so the result may be shorter
// than the input or empty.
std::vector<std::filesystem::path> localPaths(const QList<QUrl>& urls) {
  std::vector<std::filesystem::path> paths;
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
  }
  return paths;
}

}  // namespace

RingService::Desktop RingService::Desktop::fromEnvironment() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  Desktop desktop;
  // Either sign is enough, and a WAYLAND_DISPLAY that is set but empty does not count. The
  // pointers are tested first because getenv gives null for an unset variable.
  desktop.waylandSession = (session && std::string_view(session) == "wayland") || (wayland && *wayland);
  // The prefix also matches variants such as "wayland-egl".
  desktop.waylandPlatform = QGuiApplication::platformName().startsWith("wayland");
  return desktop;
}

RingService::RingService(app::AppModel& model, SettingsStore store, std::function<void()> activate,
                         Desktop desktop)
    : model_(model),
      activate_(std::move(activate)),
      desktop_(desktop),
      settings_(std::move(store), "velnora") {}

RingService::~RingService() {
  // The trigger was built on the controller, so it goes first. The platform, scheduler and X11
  // session that the controller uses are destroyed after this body, as members.
  trigger_.reset();
  controller_.reset();
}

velnora::RingController& RingService::controller() {
  if (controller_) return *controller_;
  // On other platforms x11_ stays null; the null is handed on below and also makes start() stop
  // early.
  if (QGuiApplication::platformName() == "xcb") x11_ = velnora::X11Session::open();
  platform_ = std::make_unique<velnora::QtRingPlatform>(x11_.get());
  scheduler_ = std::make_unique<velnora::QtRingScheduler>();
  // The controller gets references to the platform and scheduler and a callback that captures
  // this, so all three must outlive it.
  controller_ = std::make_unique<velnora::RingController>(
      settings_, velnora::RingGeometry{34, 112, 24}, [] { return actions(); },
      [this](const velnora::RingAction& action, const QList<QUrl>& urls) { perform(action, urls); },
      velnora::RingController::Ports{
          *platform_, *scheduler_,
          velnora::RingWidgetSurface::factory(velnora::RingAppearance::fromDesktop(), x11_.get())});
  return *controller_;
}

void RingService::start() {
  // Must come before the test below, since x11_ is set only while the controller is made.
  velnora::RingController& ring = controller();
  if (desktop_.waylandSession || !x11_) return;
  if (!trigger_) {
    auto monitor = velnora::X11DragMonitor::open(*x11_);
    // trigger_ stays null here, so a later start() tries to open the monitor again.
    if (!monitor) return;
    trigger_ = std::make_unique<velnora::GlobalDragTrigger>(ring, std::move(monitor));
  }
  trigger_->start();
}

bool RingService::isRunning() const { return trigger_ && trigger_->isRunning(); }

QList<velnora::RingAction> RingService::actions() { return ring::entries(); }

void RingService::perform(const velnora::RingAction& action, const QList<QUrl>& urls) {
  // The id is checked before activation, so an unknown one does not bring the window forward.
  const auto id = RingActions::fromRawValue(action.id.toStdString());
  if (!id) return;
  if (activate_) activate_();
  switch (*id) {
    case RingActions::ID::add: model_.add(localPaths(urls)); break;
    case RingActions::ID::addAndDescribe: model_.addAndDescribe(localPaths(urls)); break;
    case RingActions::ID::learnKeywords: model_.learnFromFolders(localPaths(urls)); break;
    case RingActions::ID::importBuyerSearches:
      // Only the first item counts: of three dropped files the second and third are ignored, and
      // if the first is not local nothing is imported.
      if (!urls.isEmpty() && urls.front().isLocalFile()) {
        model_.importDemand(std::filesystem::path(urls.front().toLocalFile().toStdString()));
      }
      break;
  }
}

}  // namespace tavimond::desktop
