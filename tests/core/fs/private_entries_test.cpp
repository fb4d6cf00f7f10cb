// The user's own files and folders: state an earlier version left open is closed, and a folder in a
// place others share is taken only when it is the user's own.
#include "core/fs/private_entries.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "support/temp_dir.hpp"

namespace tavimond::fs {
namespace {

using tavimond::testing::TempDir;

// Uses lstat so that a link reports its own mode, not its target's. The mask keeps the setuid,
// setgid and sticky bits along with the permissions.
mode_t modeOf(const std::filesystem::path& entry) {
  struct stat status {};
  EXPECT_EQ(::lstat(entry.c_str(), &status), 0) << entry;
  return status.st_mode & 07777;
}

TEST(PrivateEntries, RestrictToUserTakesAwayWhatOthersMayDo) {
  TempDir dir;
  testing::writeText(dir / "batch.json", "{}");
  testing::writeText(dir / "settings.json", "{}");
  testing::writeText(dir / "target.json", "{}");
  std::filesystem::create_directories(dir / "folder");
  std::filesystem::create_symlink(dir / "target.json", dir / "link.json");
  ::chmod((dir / "batch.json").c_str(), 0644);
  ::chmod((dir / "settings.json").c_str(), 0640);
  ::chmod((dir / "target.json").c_str(), 0644);
  ::chmod((dir / "folder").c_str(), 02775);

  // Links and missing entries are passed over without an error, so a caller need not check for
  // them first.
  for (const char* name : {"batch.json", "settings.json", "folder", "link.json", "missing.json"})
    EXPECT_NO_THROW(restrictToUser(dir / name)) << name;
  EXPECT_EQ(modeOf(dir / "batch.json"), 0600u);
  EXPECT_EQ(modeOf(dir / "settings.json"), 0600u);
  // Only the group and other bits go: 02775 becomes 02700, with the setgid bit kept.
  EXPECT_EQ(modeOf(dir / "folder"), 02700u);
  EXPECT_EQ(modeOf(dir / "target.json"), 0644u) << "a link is never followed";
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.json"));
}

// Each planted entry is refused with what is wrong with it, and left as it was.
TEST(PrivateEntries, AFolderInASharedPlaceIsTakenOnlyWhenItIsTheUsersOwn) {
  TempDir dir;
  // Claiming a name that does not exist creates the folder.
  claimPrivateFolder(dir / "made");
  EXPECT_EQ(modeOf(dir / "made"), 0700u);
  EXPECT_TRUE(isPrivateFolder(dir / "made"));
  EXPECT_NO_THROW(claimPrivateFolder(dir / "made"));  // the next launch takes it again

  // The fault is the text expected right after the folder's path and one space in the error
  // message.
  struct Planted {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    const char* fault;
  };
  // Each entry differs from an acceptable folder in one way. The modes are set with chmod because
  // the umask would take bits away from mkdir's. The link leads to "made", which was accepted
  // above, so it can be refused only for being a link.
  const std::vector<Planted> planted{
      {"open",
       [](const auto& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0777);
       },
       "may be used by other users"},
      {"readable",
       [](const auto& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0750);
       },
       "may be used by other users"},
      {"link", [&](const auto& p) { std::filesystem::create_directory_symlink(dir / "made", p); },
       "is a link"},
      {"file", [](const auto& p) { testing::writeText(p, ""); }, "is not a folder"},
  };
  for (const Planted& entry : planted) {
    const std::filesystem::path folder = dir / entry.name;
    entry.plant(folder);
    // Taken before the claim, to show later that a refusal does not quietly repair the mode.
    const mode_t before = modeOf(folder);
    try {
      claimPrivateFolder(folder);
      ADD_FAILURE() << entry.name << " was taken";
    } catch (const std::system_error& error) {
      EXPECT_NE(std::string(error.what()).find(folder.string() + " " + entry.fault), std::string::npos)
          << error.what();
    }
    // The check that returns a bool must agree with the claim that throws.
    EXPECT_FALSE(isPrivateFolder(folder)) << entry.name;
    EXPECT_EQ(modeOf(folder), before) << entry.name;
  }
}

TEST(PrivateEntries, AFolderOfAnotherUserIsNeverTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder that belongs to another user";
  TempDir dir;
  const std::filesystem::path folder = dir / "theirs";
  // Mode 0700 is what a good folder has, which leaves the owner as the only reason to refuse it.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);  // nobody
  EXPECT_FALSE(isPrivateFolder(folder));
  try {
    claimPrivateFolder(folder);
    ADD_FAILURE() << "another user's folder was taken";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("belongs to another user"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace tavimond::fs
