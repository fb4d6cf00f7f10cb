/*
 * Checks how folder paths follow the environment, which runtime folder is accepted, and how the
 * stored beta flag becomes a set of update channels. The environment is changed through scoped
 * variables between calls, and the folder tests query again after each change, so a value
 * remembered from an earlier call would fail them. The filesystem and settings cases run inside
 * temporary directories.
 */
#include "core/app_support/app_folders.hpp"
#include "core/app_support/user_folders.hpp"
#include "core/settings/beta_updates.hpp"
#include "core/settings/settings_store.hpp"

#include "support/scoped_variable.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // Checked last, after the accessors have run, so it shows that asking for a path does not make
  // the folder.
  EXPECT_FALSE(std::filesystem::exists(folders.support()));
}

TEST(AppFolders, DataFolderFollowsTheEnvironment) {
  const std::filesystem::path home = std::getenv("HOME");
  // A relative value counts as unset, so the result is the same home fallback that the removed
  // variable gives below.
  const testing::ScopedVariable data("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(AppFolders("id").support(), home / ".local/share/id");
  data.set(std::nullopt);
  EXPECT_EQ(AppFolders("id").support(), home / ".local/share/id");
  data.set("/srv/data");
  EXPECT_EQ(AppFolders("id").support(), "/srv/data/id");
}

// The runtime folder holds sockets and working folders: one that others may use or that points
// elsewhere is not the user's and is not used.
TEST(UserFolders, TheRuntimeFolderIsUsedOnlyWhenItIsTheUsersOwn) {
  const testing::ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "own");
  std::filesystem::create_directories(dir / "open");
  // Permissions are set explicitly because create_directories leaves them to the process umask.
  // Mode 0700 is accepted, while 0755 is refused even though others can only read and enter.
  std::filesystem::permissions(dir / "own", std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir / "open", std::filesystem::perms(0755));
  // The target would be accepted under its own path, so the refusal comes from the link itself.
  std::filesystem::create_directory_symlink(dir / "own", dir / "link");
  const std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> cases{
      {(dir / "own").string(), dir / "own"},   {(dir / "open").string(), std::nullopt},
      {(dir / "link").string(), std::nullopt}, {(dir / "missing").string(), std::nullopt},
      {"relative/own", std::nullopt},          {"", std::nullopt}};
  for (const auto& [value, expected] : cases) {
    runtime.set(value);
    EXPECT_EQ(userFolders::runtimeFolder(), expected) << value;
  }
  // An unset variable is a separate case from the empty string in the table.
  runtime.set(std::nullopt);
  EXPECT_EQ(userFolders::runtimeFolder(), std::nullopt);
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
  // A stored false gives the same empty set as a key that was never written.
  defaults.set(BetaUpdates::settingsKey, false);
  EXPECT_TRUE(BetaUpdates::allowedChannels(defaults).empty());
}

}  // namespace
}  // namespace tavimond
