// The Lightroom section over a modules folder in a temporary folder, with the plug-in the build makes.
#include "app/desktop/settings/lightroom_settings_view.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <functional>
#include <optional>

#include "support/temp_dir.hpp"

namespace tavimond::desktop {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

class LightroomSettingsViewTest : public ::testing::Test {
 protected:
  // Gives the view a function that finds the plug-in, the folder to install into and the paths
  // where Lightroom may be. None of these folders is created here, so without further steps
  // Lightroom counts as absent and nothing as installed. With `withPlugin` false the finder
  // returns nothing, as in a program built without the plug-in.
  LightroomSettingsView::Places places(bool withPlugin = true) const {
    std::function<std::optional<stdfs::path>()> plugin = LightroomPlugin::bundledPlugin;
    if (!withPlugin) plugin = [] { return std::nullopt; };
    return {plugin, dir / "Modules", {dir / "Lightroom Classic.app"}};
  }
  static std::string text(const QLabel* label) { return label->text().toStdString(); }

  TempDir dir;
};

TEST_F(LightroomSettingsViewTest, InstallThenReinstall) {
  // Stops the test here when the build made no plug-in, before the next line dereferences the
  // result.
  ASSERT_TRUE(LightroomPlugin::bundledPlugin());
  const std::string version = *LightroomPlugin::version(*LightroomPlugin::bundledPlugin());
  LightroomSettingsView view(places());
  EXPECT_EQ(view.title(), "Lightroom Classic");
  EXPECT_EQ(text(view.statusLine()), "Not installed. Lightroom Classic was not found on this computer.");
  EXPECT_EQ(view.installButton()->text(), "Install Lightroom Plugin");
  EXPECT_TRUE(view.installButton()->isEnabled());
  EXPECT_TRUE(view.messageLabel()->isHidden());

  view.installButton()->click();
  EXPECT_EQ(text(view.messageLabel()), "Installed. Restart Lightroom Classic to load it.");
  EXPECT_FALSE(view.messageLabel()->isHidden());
  EXPECT_FALSE(view.failed());
  EXPECT_NE(view.messageLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(text(view.statusLine()),
            "Installed (version " + version +
                "). Restart Lightroom Classic if it was open. Use Library > Plug-in Extras.");
  EXPECT_EQ(view.installButton()->text(), "Reinstall Lightroom Plugin");

  // The second press finds the plug-in in place, so the message speaks of an update.
  view.installButton()->click();
  EXPECT_EQ(text(view.messageLabel()), "Updated. Restart Lightroom Classic to load the new version.");
  // No folder with the .installing suffix may stay behind beside the plug-in.
  EXPECT_FALSE(stdfs::exists(dir / "Modules/Tavimond.lrplugin.installing"));
}

TEST_F(LightroomSettingsViewTest, AForeignFolderIsReportedInRed) {
  // The folder has the plug-in's name but another identifier in Info.lua, so the name alone must
  // not make it count as installed.
  stdfs::create_directories(dir / "Modules/Tavimond.lrplugin");
  testing::writeText(dir / "Modules/Tavimond.lrplugin/Info.lua",
                     "return { LrToolkitIdentifier = 'com.example' }");
  LightroomSettingsView view(places());
  EXPECT_EQ(text(view.statusLine()),
            "A different plugin is using the Tavimond name in Lightroom's Modules folder.");
  EXPECT_EQ(view.installButton()->text(), "Install Lightroom Plugin");

  view.installButton()->click();
  EXPECT_TRUE(view.failed());
  // rfind() starting at 0 can match only at position 0, which makes this a prefix check and leaves
  // the temporary path after it open.
  EXPECT_EQ(text(view.messageLabel()).rfind("A different plugin is already installed at ", 0), 0u);
  EXPECT_EQ(view.messageLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
  // Read after the refused install: the folder still counts as foreign, so the press did not turn
  // it into Tavimond's own.
  EXPECT_EQ(view.status().kind, LightroomPlugin::Status::Kind::foreign);
}

TEST_F(LightroomSettingsViewTest, NoPluginInsideTheProgram) {
  // With this folder present Lightroom counts as found, and the status names it without "was not
  // found". The button is off for the other reason: there is no plug-in to install.
  stdfs::create_directories(dir / "Lightroom Classic.app");
  LightroomSettingsView view(places(false));
  EXPECT_FALSE(view.installButton()->isEnabled());
  EXPECT_EQ(text(view.statusLine()), "Not installed in Lightroom Classic.");
}

}  // namespace
}  // namespace tavimond::desktop
