#include "core/app_support/app_folders.hpp"
#include "core/settings/beta_updates.hpp"
#include "core/settings/settings_store.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavimond {
namespace {

TEST(AppFolders, PathsUnderTheDataFolderAndCreatesNothing) {
  const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
  const AppFolders folders("org.example.photos");
  EXPECT_EQ(folders.support(), data / "org.example.photos");
  EXPECT_EQ(folders.models(), data / "org.example.photos/Models");
  EXPECT_EQ(folders.batch(), data / "org.example.photos/batch.json");
  EXPECT_EQ(folders.uploads(), data / "org.example.photos/uploads.json");
  EXPECT_EQ(folders.uploadLog(), data / "org.example.photos/upload-log.jsonl");
  EXPECT_EQ(folders.keyringService(), "org.example.photos");
  EXPECT_EQ(AppFolders("org.example.photos").batch(), folders.batch());
  EXPECT_FALSE(std::filesystem::exists(folders.support()));
}

TEST(AppFolders, DataFolderFollowsTheEnvironment) {
  const std::string saved = std::getenv("XDG_DATA_HOME");
  const std::filesystem::path home = std::getenv("HOME");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(AppFolders("id").support(), home / ".local/share/id");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(AppFolders("id").support(), home / ".local/share/id");
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(AppFolders("id").support(), "/srv/data/id");
  ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(BetaUpdates, ChannelsFollowTheStoredFlag) {
  EXPECT_EQ(BetaUpdates::allowedChannels(true), std::set<std::string>{"beta"});
  EXPECT_TRUE(BetaUpdates::allowedChannels(false).empty());

  testing::TempDir dir;
  SettingsStore defaults(dir / "settings.json");
  EXPECT_TRUE(BetaUpdates::allowedChannels(defaults).empty());
  defaults.set(BetaUpdates::settingsKey, "true");  // text, not a flag
  EXPECT_TRUE(BetaUpdates::allowedChannels(defaults).empty());
  defaults.set(BetaUpdates::settingsKey, true);
  EXPECT_EQ(BetaUpdates::allowedChannels(defaults), std::set<std::string>{"beta"});
  defaults.set(BetaUpdates::settingsKey, false);
  EXPECT_TRUE(BetaUpdates::allowedChannels(defaults).empty());
}

}  // namespace
}  // namespace tavimond
