#include "app/desktop/shell/aux_windows.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include "app/desktop/shell/qt_prompter.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond::desktop {
namespace {

TEST(AuxWindows, EachWindowExistsOnceAndComesBackWhenAskedAgain) {
  AuxWindows windows;
  QWidget* portfolio = windows.showPortfolio();
  EXPECT_EQ(portfolio->windowTitle(), "Portfolio");
  EXPECT_GE(portfolio->minimumWidth(), 860);
  EXPECT_GE(portfolio->minimumHeight(), 600);
  EXPECT_EQ(windows.showPortfolio(), portfolio);
  EXPECT_NE(windows.showSettings(), portfolio);
  // Closed, it is made anew next time.
  portfolio->close();
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(windows.showPortfolio()->isVisible());
}

// The Add panel chooses files and folders in one panel: accepting with a folder selected takes the
// folder rather than opening it.
TEST(QtPrompter, TheAddPanelTakesASelectedFolder) {
  const testing::TempDir dir;
  std::filesystem::create_directories(dir / "shoot");
  testing::makePicture(dir / "shoot" / "IMG_1.jpg", 8, 6);
  QtPrompter prompter;
  app::OpenPanel panel;
  panel.folders = true;
  panel.multiple = true;
  panel.extensions = {"jpg"};
  bool native = true;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(QString::fromStdString(dir.path().string()));
    dialog->selectFile("shoot");
    static_cast<QDialog*>(dialog)->accept();    // the OK button
    if (dialog->isVisible()) dialog->reject();  // it opened the folder instead: nothing chosen
  });
  const auto chosen = prompter.open(panel);
  EXPECT_FALSE(native);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen.front(), dir / "shoot");
}

}  // namespace
}  // namespace tavimond::desktop
