/*
 * Exercises three file system helpers on real entries in a temporary folder: a check for write
 * permission, a rename that refuses a taken name, and the creation of a private folder.
 */
#include "core/fs/file_access.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;

TEST(FileAccess, AFileWithoutWriteBitsIsReadOnlyEvenForRoot) {
  TempDir dir;
  testing::writeText(dir / "a", "x");
  EXPECT_TRUE(fs::userMayWrite(dir / "a"));
  std::filesystem::permissions(dir / "a", std::filesystem::perms(0444));
  // Root could still open this file for writing, so the answer has to come from the mode bits.
  EXPECT_FALSE(fs::userMayWrite(dir / "a"));
  EXPECT_FALSE(fs::userMayWrite(dir / "missing"));
}

TEST(FileAccess, RenameExclusivelyNeverReplacesAnEntry) {
  TempDir dir;
  testing::writeText(dir / "from", "new");
  // The link dangles on purpose: a check that follows links would take the name for free.
  std::filesystem::create_symlink(dir / "nowhere", dir / "link");
  EXPECT_FALSE(fs::renameExclusively(dir / "from", dir / "link"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  // This also shows that the refused rename left "from" in place.
  EXPECT_TRUE(fs::renameExclusively(dir / "from", dir / "to"));
  EXPECT_EQ(testing::readText(dir / "to"), "new");
  // A missing source is an error, whereas a taken name just gives false.
  EXPECT_THROW(fs::renameExclusively(dir / "from", dir / "again"), std::system_error);
}

TEST(FileAccess, PrivateFolderIsHiddenAndForThisUserOnly) {
  TempDir dir;
  const std::filesystem::path folder = fs::createPrivateFolder(dir.path());
  EXPECT_EQ(folder.parent_path(), dir.path());
  EXPECT_TRUE(folder.filename().string().starts_with(".tavimond-"));
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
  EXPECT_THROW(fs::createPrivateFolder(dir / "missing"), std::system_error);
}

}  // namespace
}  // namespace tavimond
