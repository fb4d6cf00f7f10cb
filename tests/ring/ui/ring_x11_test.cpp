// The ring between two programs on a real X server with a window manager (a CTest entry runs this suite
// under xvfb-run with openbox; elsewhere it skips): a test-only drag source, driven by xdotool, drags
// files over a window that carries the in-window trigger. The source is a Qt program, or a GTK 3 one
// that starts its drags as the common file managers do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "ring/core/qt_ring_scheduler.hpp"
#include "ring/core/ring_controller.hpp"
#include "ring/ui/qt_ring_platform.hpp"
#include "ring/ui/ring_drop_delegate.hpp"
#include "ring/ui/ring_panel.hpp"
#include "ring/ui/x11_session.hpp"
#include "support/qt_wait.hpp"
#include "support/temp_dir.hpp"

#include <X11/Xlib.h>

namespace velnora {
namespace {

using tavimond::testing::turnEventsFor;
using tavimond::testing::turnEventsUntil;

// Wires the real platform, scheduler and panel to a window on screen, and runs the drag source as
// a separate process. A test calls startSource(), drags with one of the dragWith helpers, moves on
// with moveTo() and ends with release(); results land in `performed` or, for drops on the window
// itself, in `plain`. This process is the drop target, so its event loop must keep turning
// whenever the pointer moves or a tool runs.
class RingUnderX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also skips the test body, but TearDown() still runs, so it must not use
    // members that were not set up.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the xcb platform";
    x11 = X11Session::open();
    ASSERT_TRUE(x11) << "no X display with XFixes";
    platform = std::make_unique<QtRingPlatform>(x11.get());
    for (const auto& title : {"Add to Batch", "Add and Describe", "Learn Keywords", "Import"}) {
      actions << RingAction{title, title, "sparkles",
                            [](const QList<QUrl>& urls) { return !urls.isEmpty(); }};
    }
    controller = std::make_unique<RingController>(
        settings, RingGeometry{34, 112, 24}, [this] { return actions; },
        [this](const RingAction& action, const QList<QUrl>& urls) {
          performed << action.id;
          performedUrls = urls;
        },
        RingController::Ports{*platform, scheduler, RingWidgetSurface::factory({}, x11.get())});
    window = std::make_unique<QWidget>();
    window->setWindowTitle("Batch");
    window->resize(800, 600);
    window->show();
    // Moving the window and asking for its position make sense only once it is really on screen.
    ASSERT_TRUE(
        turnEventsUntil([this] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    window->move(300, 150);
    // Lets the window manager carry out the move before positions are read.
    turnEventsFor(200);
    new RingDropDelegate(*window, *controller, [this](const QList<QUrl>& urls) { plain << urls; });
    // Asked of Qt rather than computed from 300 and 150, since the window manager may add a frame.
    centre = window->mapToGlobal(window->rect().center());

    const auto root = dir.path();
    // A real directory, because plain drops mark folders with a trailing slash.
    std::filesystem::create_directory(root / "Shoot");
    for (const auto* name : {"a.jpg", "b.jpg"}) std::ofstream(root / name) << "jpeg";
    a = QString::fromStdString((root / "a.jpg").string());
    b = QString::fromStdString((root / "b.jpg").string());
    folder = QString::fromStdString((root / "Shoot").string());
  }
  void TearDown() override {
    // Keys and the button belong to the X server, not to this process: left down by a failed test,
    // they would disturb the next one. Both keys are let go because the tests use both.
    xdo({"keyup", "alt"});
    xdo({"keyup", "ctrl"});
    xdo({"mouseup", "1"});
    if (source.state() != QProcess::NotRunning) {
      source.kill();
      source.waitForFinished();
    }
  }

  // Runs xdotool while the event loop keeps turning.
  void xdo(const QStringList& arguments) {
    // Blocking in waitForFinished() would stop this window from answering the drag, so the loop
    // turns until the tool ends, for a limited time.
    QProcess tool;
    tool.start("xdotool", arguments);
    turnEventsUntil([&tool] { return tool.state() == QProcess::NotRunning; }, 5000);
  }
  enum class Toolkit { qt, gtk };
  void startSource(const QStringList& files, const QString& operations = "copy,link",
                   Toolkit toolkit = Toolkit::qt) {
    // The source's window covers 100 by 100 pixels from (50, 50), clear of the target window that
    // starts at x = 300.
    const QStringList arguments = QStringList{"50", "50", operations} + files;
    if (toolkit == Toolkit::qt) {
      source.start(VELNORA_DRAG_SOURCE, arguments);
    } else {
      source.start(VELNORA_GTK_PYTHON, QStringList{VELNORA_GTK_DRAG_SOURCE} + arguments);
    }
    ASSERT_TRUE(turnEventsUntil([this] {
      // Output may come in pieces, so it is collected. A test that starts a second source must
      // clear `sourceOutput` first, or the old "ready" would end this wait early.
      sourceOutput += source.readAllStandardOutput();
      return sourceOutput.contains("ready");
    }));
    // The middle of the source's window. `pointer` has to match the real position, because
    // moveTo() starts from it.
    pointer = QPoint(100, 100);
    xdo({"mousemove", "100", "100"});
    turnEventsFor(100);
  }
  // Presses on the source, moves to `to` in small steps, then holds Alt and moves by one pixel: the ring
  // opens there (held all the way, it would open where the drag first meets the window).
  void dragWithAltTo(QPoint to) { dragWithKeyTo(to, "alt"); }
  void dragWithKeyTo(QPoint to, const QString& key) {
    xdo({"mousedown", "1"});
    // Stops one pixel short without the key, so the drag is already over the window while the ring
    // is still closed.
    moveTo(to + QPoint(-1, 0));
    EXPECT_FALSE(controller->isPresented());
    xdo({"keydown", key});
    // The key press alone is not relied on: this last movement of one pixel makes the window look
    // at the modifiers again.
    moveTo(to, 1);
  }
  void moveTo(QPoint to, int steps = 12) {
    const QPoint from = pointer;
    for (int i = 1; i <= steps; ++i) {
      // Even steps that end exactly on `to`: from (100, 100) to (220, 100) in 12 steps is 10
      // pixels each. A single jump would not give the drag the run of movements it has with a real
      // hand.
      const QPoint at = from + (to - from) * i / steps;
      xdo({"mousemove", QString::number(at.x()), QString::number(at.y())});
      turnEventsFor(30);
    }
    pointer = to;
  }
  void release(const QString& key = "alt") {
    // The button goes up before the key, so the drop happens with the modifier still held.
    xdo({"mouseup", "1"});
    xdo({"keyup", key});
  }
  // What xwininfo says of the panel's window.
  QString panelInfo() {
    QProcess info;
    // Needs an existing panel, so call it only after the ring has been presented.
    info.start("xwininfo", {"-id", QString::number(controllerPanel()->winId())});
    turnEventsUntil([&info] { return info.state() == QProcess::NotRunning; });
    return QString::fromUtf8(info.readAllStandardOutput());
  }
  RingPanel* controllerPanel() {
    for (auto* widget : QApplication::topLevelWidgets()) {
      if (auto* p = qobject_cast<RingPanel*>(widget)) return p;
    }
    return nullptr;
  }

  tavimond::testing::TempDir dir;
  RingSettings settings{tavimond::SettingsStore(dir.path() / "settings.json"), "velnora"};
  // Order matters here: the controller uses the session, platform and scheduler declared before it
  // and is destroyed before them, and the window with its delegate goes before the controller.
  std::unique_ptr<X11Session> x11;
  std::unique_ptr<QtRingPlatform> platform;
  QtRingScheduler scheduler;
  QList<RingAction> actions;
  std::unique_ptr<RingController> controller;
  std::unique_ptr<QWidget> window;
  QPoint centre;
  QPoint pointer;
  QProcess source;
  QByteArray sourceOutput;
  QString a, b, folder;
  QStringList performed;
  QList<QUrl> performedUrls;
  QList<QList<QUrl>> plain;
};

TEST_F(RingUnderX11, TwoPhotosWithAltOpenTheRingAtThePointerAndADropOnASegmentPerformsOnce) {
  startSource({a, b});
  dragWithAltTo(centre);
  ASSERT_TRUE(turnEventsUntil([this] { return controller->isPresented(); })) << "the ring did not open";
  const QString info = panelInfo();
  // Override redirect means that the window manager leaves the panel alone, neither framing nor
  // placing it.
  EXPECT_TRUE(info.contains(QRegularExpression("Override Redirect State:\\s+yes"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression("Width:\\s+272"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression("Height:\\s+272"))) << info.toStdString();
  // The panel is 272 wide, so its corner is 136 left of the pointer; the word boundary keeps a
  // longer number from matching.
  EXPECT_TRUE(info.contains(
      QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+%1\\b").arg(centre.x() - 136))))
      << info.toStdString();
  EXPECT_TRUE(info.contains(
      QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+%1\\b").arg(centre.y() - 136))))
      << info.toStdString();

  // 70 to the right lies between the radii 34 and 112 at 90 degrees, in segment 1, "Add and
  // Describe".
  moveTo(centre + QPoint(70, 0), 6);
  ASSERT_TRUE(turnEventsUntil([this] { return controller->highlightedIndex() == 1; }));
  turnEventsFor(200);
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  if (const char* shots = std::getenv("TAVIMOND_SHOTS")) {
    QDir().mkpath(shots);
    screen.save(QDir(shots).filePath("ring-x11-over-window.png"));
  }
  // Without a compositor the hit band around the ring is drawn, not left black.
  EXPECT_GT(qGray(screen.pixel(centre + QPoint(0, -124))), 150);
  release();
  ASSERT_TRUE(turnEventsUntil([this] { return !performed.isEmpty(); }));
  // Waits on after the first result so that a second performing would be noticed.
  turnEventsFor(600);
  EXPECT_EQ(performed, QStringList{"Add and Describe"});
  EXPECT_EQ(performedUrls, (QList<QUrl>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
  EXPECT_FALSE(controllerPanel()->isVisible());
  // The window below must not have taken the same drop as well.
  EXPECT_TRUE(plain.isEmpty());
}

// Every key the settings offer opens the ring over a drag from a Qt source and from a GTK 3 source that
// offers copy, move and link, as file managers do (GTK narrows the offer to the held key's action).
TEST_F(RingUnderX11, EveryOfferedKeyOpensTheRingForQtAndGtkSources) {
  for (const RingSettings::Modifier modifier : RingSettings::allModifiers) {
    for (const Toolkit toolkit : {Toolkit::qt, Toolkit::gtk}) {
      // Option is pressed as Alt; any other modifier is pressed as Ctrl.
      const QString key = modifier == RingSettings::Modifier::option ? "alt" : "ctrl";
      const std::string label = key.toStdString() + (toolkit == Toolkit::qt ? " from Qt" : " from GTK");
      settings.setModifier(modifier);
      performed.clear();
      // Without this the previous source's "ready" and "done" would satisfy the waits of this
      // round.
      sourceOutput.clear();
      startSource({a}, "copy,move,link", toolkit);
      dragWithKeyTo(centre, key);
      ASSERT_TRUE(turnEventsUntil([this] { return controller->isPresented(); })) << label;
      moveTo(centre + QPoint(70, 0), 6);
      ASSERT_TRUE(turnEventsUntil([this] { return controller->highlightedIndex() == 1; })) << label;
      release(key);
      ASSERT_TRUE(turnEventsUntil([this] { return !performed.isEmpty(); })) << label;
      EXPECT_EQ(performed, QStringList{"Add and Describe"}) << label;
      EXPECT_EQ(performedUrls, QList<QUrl>{QUrl::fromLocalFile(a)}) << label;
      // The source prints "done" after its drag call returns, so this shows that the drop was also
      // completed on its side.
      EXPECT_TRUE(turnEventsUntil([this] {
        sourceOutput += source.readAllStandardOutput();
        return sourceOutput.contains("done");
      })) << label;
      // The source runs until stopped, and the same QProcess cannot start another program while
      // one is running.
      source.kill();
      source.waitForFinished();
      turnEventsFor(300);
    }
  }
  EXPECT_TRUE(plain.isEmpty());
}

TEST_F(RingUnderX11, ReleasingOverTheCentrePerformsNothing) {
  startSource({a, b});
  dragWithAltTo(centre);
  ASSERT_TRUE(turnEventsUntil([this] { return controller->isPresented(); }));
  // (4, 3) is 5 pixels from the centre, well inside the disc of radius 34.
  moveTo(centre + QPoint(4, 3), 2);
  release();
  ASSERT_TRUE(turnEventsUntil([this] { return !controller->isPresented(); }, 2000));
  // Leaves time for a late action or plain drop before both lists are found empty.
  turnEventsFor(500);
  EXPECT_TRUE(performed.isEmpty());
  EXPECT_TRUE(plain.isEmpty());
}

TEST_F(RingUnderX11, AfterLeavingTheRingTheSameDragNeverReopensAndDropsPlainly) {
  startSource({folder, a});
  dragWithAltTo(centre);
  ASSERT_TRUE(turnEventsUntil([this] { return controller->isPresented(); }));
  // 200 below the centre is past the limit of 136 but still over the window, so the drag leaves
  // the ring without leaving the window.
  moveTo(centre + QPoint(0, 200), 8);
  ASSERT_TRUE(turnEventsUntil([this] { return !controller->isPresented(); }, 2000));
  // Alt is still down during these movements, so the key alone would be reason enough to open
  // again.
  moveTo(centre + QPoint(-150, 150), 6);
  EXPECT_FALSE(controller->isPresented());
  release();
  ASSERT_TRUE(turnEventsUntil([this] { return !plain.isEmpty(); }));
  // The folder was dragged without a slash and arrives with one; the order of the files is kept.
  EXPECT_EQ(plain[0], (QList<QUrl>{QUrl::fromLocalFile(folder + "/"), QUrl::fromLocalFile(a)}));
  EXPECT_TRUE(performed.isEmpty());
}

}  // namespace
}  // namespace velnora

namespace velnora {
namespace {

// Every program that starts a drag takes the XdndSelection; each taking is one new drag.
TEST(X11SessionUnderX11, EachNewOwnerOfTheDragSelectionIsOneNewDrag) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs the xcb platform";
  const auto session = X11Session::open();
  ASSERT_TRUE(session);
  // Compared by difference, since earlier drags on this display may already have been counted.
  const auto before = session->dragChangeCount();
  // A second connection plays the other program, so the session sees the change from outside its
  // own.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // Never shown; it only serves as the owner of the selection.
  const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(other, "XdndSelection", False);
  for (int drag = 1; drag <= 2; ++drag) {
    // The same window takes the selection both times, so the count must follow the taking and not
    // a change of owner.
    XSetSelectionOwner(other, selection, window, CurrentTime);
    // Waits until the server has handled the request, so that the change is already made when the
    // count is read.
    XSync(other, False);
    EXPECT_EQ(session->dragChangeCount(), before + drag);
  }
  XSetSelectionOwner(other, selection, None, CurrentTime);  // giving it up starts no drag
  XSync(other, False);
  EXPECT_EQ(session->dragChangeCount(), before + 2);
  EXPECT_FALSE(session->leftButtonDown());
  XDestroyWindow(other, window);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace velnora
