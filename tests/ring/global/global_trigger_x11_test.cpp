// The desktop-wide trigger on a real X server with a window manager (run under xvfb-run with openbox by
// the CTest entry of the X11 suite; elsewhere it skips): the test-only drag source, driven by xdotool,
// drags over the bare desktop, where no window of this program is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "ring/core/qt_ring_scheduler.hpp"
#include "ring/core/ring_controller.hpp"
#include "ring/global/global_drag_trigger.hpp"
#include "ring/global/x11_drag_monitor.hpp"
#include "ring/ui/qt_ring_platform.hpp"
#include "ring/ui/ring_panel.hpp"
#include "ring/ui/x11_session.hpp"
#include "support/qt_wait.hpp"
#include "support/temp_dir.hpp"

#include <X11/Xlib.h>

namespace velnora {
namespace {

using tavimond::testing::turnEventsFor;
using tavimond::testing::turnEventsUntil;

class GlobalTriggerUnderX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the xcb platform";
    x11 = X11Session::open();
    ASSERT_TRUE(x11);
    platform = std::make_unique<QtRingPlatform>(x11.get());
    controller = std::make_unique<RingController>(
        settings, RingGeometry{34, 112, 24},
        [] {
          return QList<RingAction>{
              {"add", "Add", "sparkles", [](const QList<QUrl>& u) { return !u.isEmpty(); }},
              {"learn", "Learn", "brain", [](const QList<QUrl>& u) { return !u.isEmpty(); }}};
        },
        [this](const RingAction& action, const QList<QUrl>& urls) {
          performed << action.id;
          performedUrls = urls;
        },
        RingController::Ports{*platform, scheduler, RingWidgetSurface::factory({}, x11.get())});
    auto owned = X11DragMonitor::open(*x11);
    ASSERT_TRUE(owned) << "no XInput 2.2";
    monitor = owned.get();
    trigger = std::make_unique<GlobalDragTrigger>(*controller, std::move(owned));
    trigger->start();
    trigger->start();
    ASSERT_TRUE(trigger->isRunning());
    for (const auto* name : {"a.jpg", "b.jpg"}) std::ofstream(dir.path() / name) << "jpeg";
    a = QString::fromStdString((dir.path() / "a.jpg").string());
    b = QString::fromStdString((dir.path() / "b.jpg").string());
  }
  void TearDown() override {
    xdo({"keyup", "alt"});
    xdo({"keyup", "ctrl"});
    xdo({"mouseup", "1"});
    if (source.state() != QProcess::NotRunning) {
      source.kill();
      source.waitForFinished();
    }
  }
  void xdo(const QStringList& arguments) {
    QProcess tool;
    tool.start("xdotool", arguments);
    turnEventsUntil([&tool] { return tool.state() == QProcess::NotRunning; });
  }
  // The Qt source, or with `gtk` the GTK 3 one offering what file managers offer.
  void startSource(const QStringList& items, bool gtk = false) {
    if (gtk) {
      source.start(VELNORA_GTK_PYTHON,
                   QStringList{VELNORA_GTK_DRAG_SOURCE, "50", "50", "copy,move,link"} + items);
    } else {
      source.start(VELNORA_DRAG_SOURCE, QStringList{"50", "50", "copy"} + items);
    }
    QByteArray output;
    ASSERT_TRUE(turnEventsUntil([&] {
      output += source.readAllStandardOutput();
      return output.contains("ready");
    }));
    at = QPoint(100, 100);
    xdo({"mousemove", "100", "100"});
    turnEventsFor(100);
  }
  // Moves in relative steps, which the server reports as raw motion as it does a real mouse's (an
  // absolute xdotool move is a warp, which it does not), then warps to the exact point.
  void moveTo(QPoint to, int steps = 10) {
    const QPoint from = at;
    QPoint done = from;
    for (int i = 1; i <= steps; ++i) {
      const QPoint p = from + (to - from) * i / steps;
      const QPoint by = p - done;
      xdo({"mousemove_relative", "--", QString::number(by.x()), QString::number(by.y())});
      done = p;
      turnEventsFor(30);
    }
    xdo({"mousemove", QString::number(to.x()), QString::number(to.y())});
    turnEventsFor(30);
    at = to;
  }

  tavimond::testing::TempDir dir;
  RingSettings settings{tavimond::SettingsStore(dir.path() / "settings.json"), "velnora"};
  std::unique_ptr<X11Session> x11;
  std::unique_ptr<QtRingPlatform> platform;
  QtRingScheduler scheduler;
  std::unique_ptr<RingController> controller;
  X11DragMonitor* monitor = nullptr;
  std::unique_ptr<GlobalDragTrigger> trigger;
  QProcess source;
  QPoint at;
  QString a, b;
  QStringList performed;
  QList<QUrl> performedUrls;
};

TEST_F(GlobalTriggerUnderX11, FilesDraggedWithAltOverTheDesktopOpenTheRingThereAndADropRunsTheEntry) {
  startSource({a, b});
  xdo({"mousedown", "1"});
  moveTo(QPoint(600, 400));
  EXPECT_FALSE(controller->isPresented());  // no Alt, nothing
  xdo({"keydown", "alt"});
  moveTo(QPoint(601, 400), 1);
  ASSERT_TRUE(turnEventsUntil([this] { return controller->isPresented(); })) << "the ring did not open";
  EXPECT_EQ(trigger->readsThisDrag(), 1);
  moveTo(QPoint(601, 327), 6);  // 73 px up: the segment straight up
  ASSERT_TRUE(turnEventsUntil([this] { return controller->highlightedIndex() == 0; }));
  xdo({"mouseup", "1"});
  xdo({"keyup", "alt"});
  ASSERT_TRUE(turnEventsUntil([this] { return !performed.isEmpty(); }));
  EXPECT_EQ(performed, QStringList{"add"});
  EXPECT_EQ(performedUrls, (QList<QUrl>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
}

// Over the desktop too, each offered key opens the ring for a drag out of a GTK 3 source.
TEST_F(GlobalTriggerUnderX11, EachOfferedKeyOpensTheRingForAGtkSource) {
  for (const RingSettings::Modifier modifier : RingSettings::allModifiers) {
    const QString key = modifier == RingSettings::Modifier::option ? "alt" : "ctrl";
    settings.setModifier(modifier);
    performed.clear();
    startSource({a}, true);
    xdo({"mousedown", "1"});
    moveTo(QPoint(600, 400));
    xdo({"keydown", key});
    moveTo(QPoint(601, 400), 1);
    ASSERT_TRUE(turnEventsUntil([this] { return controller->isPresented(); })) << key.toStdString();
    moveTo(QPoint(601, 327), 6);
    ASSERT_TRUE(turnEventsUntil([this] { return controller->highlightedIndex() == 0; })) << key.toStdString();
    xdo({"mouseup", "1"});
    xdo({"keyup", key});
    ASSERT_TRUE(turnEventsUntil([this] { return !performed.isEmpty(); })) << key.toStdString();
    EXPECT_EQ(performedUrls, QList<QUrl>{QUrl::fromLocalFile(a)}) << key.toStdString();
    source.kill();
    source.waitForFinished();
    turnEventsFor(300);
  }
}

// A drag out of a file manager first moves over the file manager's own window, whose position messages
// move the time at which the source answers away from the time it took the selection.
TEST_F(GlobalTriggerUnderX11, AFileDragThatFirstCrossedItsSourcesWindowIsReadToo) {
  startSource({a, b});
  xdo({"mousedown", "1"});
  moveTo(QPoint(140, 140), 4);  // still over the source
  moveTo(QPoint(600, 400));
  xdo({"keydown", "alt"});
  moveTo(QPoint(601, 400), 1);
  ASSERT_TRUE(turnEventsUntil([this] { return controller->isPresented(); })) << "the ring did not open";
  EXPECT_EQ(trigger->readsThisDrag(), 1);
}

TEST_F(GlobalTriggerUnderX11, ATextDragIsReadTwentyTimesThenLeftAlone) {
  startSource({"--text", "just words"});
  xdo({"keydown", "alt"});
  xdo({"mousedown", "1"});
  moveTo(QPoint(700, 500), 40);
  EXPECT_EQ(trigger->readsThisDrag(), GlobalDragTrigger::maxEmptyReads);
  EXPECT_FALSE(controller->isPresented());
}

TEST_F(GlobalTriggerUnderX11, KillingTheRingsConnectionStopsTheTriggerOnly) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XKillClient(other, monitor->window());
  XSync(other, False);
  XCloseDisplay(other);
  ASSERT_TRUE(turnEventsUntil([this] { return !trigger->isRunning(); }));
  EXPECT_TRUE(x11->isLost());
  EXPECT_FALSE(platform->leftButtonDown());
}

}  // namespace
}  // namespace velnora
