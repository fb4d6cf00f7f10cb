/*
 * Checks that writeFileAtomically either replaces the whole target or leaves the folder as it was.
 * Each test writes, or fails to write, in a fresh folder, then reads the content back and counts
 * entries to catch a leftover temporary file.
 */
#include "core/fs/atomic_file.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace tavimond::fs {
namespace {

using tavimond::testing::TempDir;

// Counts direct children only; a subfolder counts as one, whatever it holds.
std::size_t entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AtomicFile, WritesWholeFileCreatesParentKeepsMode) {
  TempDir dir;
  const auto target = dir / "a/b/state.json";
  writeFileAtomically(target, "one");
  EXPECT_EQ(readFile(target), "one");
  ::chmod(target.c_str(), 0600);
  writeFileAtomically(target, "two, longer");
  EXPECT_EQ(readFile(target), "two, longer");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The 0600 set between the two writes must survive the replacement.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(target.parent_path()), 1u);  // no temporary file left behind
}

TEST(AtomicFile, FailureLeavesOldFileAndNoTemporary) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  const auto target = dir / "state.json";
  writeFileAtomically(target, "old");
  ::chmod(dir.path().c_str(), 0500);
  // The old file itself is still writable, so this throws only because the write needs a new entry
  // in the folder.
  EXPECT_THROW(writeFileAtomically(target, "new"), std::system_error);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, TargetThatIsAFolderFailsCleanly) {
  TempDir dir;
  std::filesystem::create_directories(dir / "taken/x");
  EXPECT_THROW(writeFileAtomically(dir / "taken", "data"), std::system_error);
  // The one entry is "taken" itself.
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_THROW(readFile(dir / "missing"), std::system_error);
}

}  // namespace
}  // namespace tavimond::fs
