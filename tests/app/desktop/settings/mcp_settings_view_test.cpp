// The assistant section: the snippet for this program, and Copy with its two-second "Copied" on a
// virtual clock. Under X11 (a CTest entry on a virtual X server) another program reads the clipboard.
#include "app/desktop/settings/mcp_settings_view.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <memory>

#include "core/mcp/mcp_config_snippet.hpp"
#include "support/manual_loop.hpp"

namespace tavimond::desktop {
namespace {

using namespace std::chrono_literals;

TEST(MCPSettingsView, ShowsTheSnippetOfThisProgram) {
  testing::ManualLoop loop;
  MCPSettingsView view(loop);
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(view.snippetLabel()->text().toStdString(), MCPConfigSnippet::json(program));
  EXPECT_TRUE(view.snippetLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(view.fileLabel()->text(), "File: ~/.config/Claude/claude_desktop_config.json");
  EXPECT_EQ(view.copyButton()->text(), "Copy");
}

TEST(MCPSettingsView, CopiedForTwoSecondsAfterTheFirstPress) {
  testing::ManualLoop loop;
  MCPSettingsView view(loop);
  view.copyButton()->click();
  EXPECT_EQ(view.copyButton()->text(), "Copied");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), view.snippetLabel()->text());

  loop.advance(1500ms);
  view.copyButton()->click();  // the first press's reset still stands
  loop.advance(499ms);
  EXPECT_EQ(view.copyButton()->text(), "Copied");
  loop.advance(1ms);
  EXPECT_EQ(view.copyButton()->text(), "Copy");
  loop.advance(1500ms);
  EXPECT_EQ(view.copyButton()->text(), "Copy");

  // A view that goes away takes its pending reset with it.
  auto short_lived = std::make_unique<MCPSettingsView>(loop);
  short_lived->copyButton()->click();
  short_lived.reset();
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(MCPSettingsViewUnderX11, AnotherProgramReadsTheShownText) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
  testing::ManualLoop loop;
  MCPSettingsView view(loop);
  view.copyButton()->click();

  // The clipboard's owner answers xclip's request from its event loop, so the loop turns meanwhile.
  QProcess xclip;
  xclip.start("xclip", {"-o", "-selection", "clipboard"});
  ASSERT_TRUE(xclip.waitForStarted(10000)) << "xclip is in scripts/packages.txt";
  if (xclip.state() != QProcess::NotRunning) {
    QEventLoop wait;
    QObject::connect(&xclip, &QProcess::finished, &wait, &QEventLoop::quit);
    QTimer::singleShot(30s, &wait, &QEventLoop::quit);  // a stuck xclip fails the test, not the run
    wait.exec();
  }
  ASSERT_EQ(xclip.state(), QProcess::NotRunning);
  ASSERT_EQ(xclip.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(xclip.exitCode(), 0) << xclip.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(xclip.readAllStandardOutput()), view.snippetLabel()->text());
}

}  // namespace
}  // namespace tavimond::desktop
