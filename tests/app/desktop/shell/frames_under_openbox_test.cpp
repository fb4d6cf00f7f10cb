// The windows' frames as a window manager draws them: the CTest entry desktop_frames_under_openbox runs
// this suite on a virtual X server of 1024×700 with openbox; elsewhere it skips. Openbox says what it
// offers on a window's frame in the window's _NET_WM_ALLOWED_ACTIONS, and how wide the frame is on each
// side in its _NET_FRAME_EXTENTS. With TAVIMOND_SHOTS the whole screen, frames and title bars included,
// is saved as frames-<name>.png.
#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <vector>

#include "app/desktop/sheets/sheets.hpp"
#include "app/desktop/shell/quit_wait_window.hpp"
#include "app/desktop/window_fixture.hpp"

namespace tavimond::desktop::test {
namespace {

bool underOpenbox() {
  if (QGuiApplication::platformName() != "xcb") return false;
  QProcess check;
  check.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
  return check.waitForFinished(5000) && check.readAllStandardOutput().contains("window id");
}

// What the window manager offers on the window's frame, once it has taken the window in; empty when
// it has not within a few seconds.
QString allowedActions(const QWidget& window) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 5000) {
    QApplication::processEvents();
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window.winId()), "_NET_WM_ALLOWED_ACTIONS"});
    xprop.waitForFinished(5000);
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
    if (out.contains("_NET_WM_ACTION_")) return out;
    QTest::qWait(20);
  }
  return {};
}

// The frame around the window: left, right, top and bottom, as the window manager says.
std::vector<int> frameExtents(const QWidget& window) {
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(window.winId()), "_NET_FRAME_EXTENTS"});
  xprop.waitForFinished(5000);
  const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
  std::vector<int> sizes;
  const auto equals = out.indexOf('=');
  if (equals < 0) return sizes;
  for (const QString& part : out.mid(equals + 1).split(',')) sizes.push_back(part.trimmed().toInt());
  return sizes;
}

void shotOfScreen(const std::string& name) {
  if (!screenshotsWanted()) return;
  QTest::qWait(300);  // the frame drawn
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  const QString folder = QString::fromUtf8(std::getenv("TAVIMOND_SHOTS"));
  screen.save(folder + "/frames-" + QString::fromStdString(name) + ".png");
}

class FramesUnderOpenbox : public WindowTest {
 protected:
  void SetUp() override {
    if (!underOpenbox()) GTEST_SKIP() << "needs X11 with openbox";
  }
};

// Openbox keeps a close button on every title bar: the saving window has none, only a border.
TEST_F(FramesUnderOpenbox, TheSavingWindowShowsNoCloseButton) {
  open(modelWith(records({Status::described})));
  QDialog plain(window.get());
  plain.setWindowTitle("Plain");
  plain.show();
  ASSERT_TRUE(allowedActions(plain).contains("_NET_WM_ACTION_CLOSE"));
  const auto plainFrame = frameExtents(plain);
  ASSERT_EQ(plainFrame.size(), 4u);
  EXPECT_GT(plainFrame[2], 10) << "a dialog has a title bar";
  plain.hide();

  QuitWaitWindow wait(*modelQt, window.get());
  wait.show();
  ASSERT_FALSE(allowedActions(wait).isEmpty());
  const auto frame = frameExtents(wait);
  ASSERT_EQ(frame.size(), 4u);
  EXPECT_LE(frame[2], plainFrame[0]) << "no title bar: the top of the frame is its border";
  shotOfScreen("quit-wait");
}

// The alert's title bar holds its title whole.
TEST_F(FramesUnderOpenbox, AlertTitles) {
  auto& w = open(modelWith(records({Status::described})));
  w.showMaximized();
  model->setLastError("1 file could not be read as a photo.\nIMG_0001.jpg");
  QApplication::processEvents();
  QMessageBox* alert = w.sheets()->alert();
  ASSERT_NE(alert, nullptr);
  ASSERT_FALSE(allowedActions(*alert).isEmpty());
  shotOfScreen("alert");
}

}  // namespace
}  // namespace tavimond::desktop::test
