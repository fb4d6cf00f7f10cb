// The "in use" lock: one holder at a time, free again once the holder closes it, never through a link.
#include "core/fs/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "support/temp_dir.hpp"

namespace tavimond::fs {
namespace {

using tavimond::testing::TempDir;

TEST(FileLock, OneHolderAtATimeUntilItLetsGo) {
  TempDir dir;
  const auto file = dir / "batch.json.lock";
  std::optional<FileDescriptor> held = tryLockFile(file);
  ASSERT_TRUE(held);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_FALSE(tryLockFile(file));  // another open file of this process

  // Another process neither.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(tryLockFile(file) ? 1 : 0);
  int result = -1;
  ::waitpid(child, &result, 0);
  EXPECT_TRUE(WIFEXITED(result) && WEXITSTATUS(result) == 0);

  held.reset();
  EXPECT_TRUE(tryLockFile(file));  // the file stays; its lock is free again
}

TEST(FileLock, ALinkIsNeverFollowedAndAMissingFolderIsNamed) {
  TempDir dir;
  testing::writeText(dir / "elsewhere", "theirs");
  std::filesystem::create_symlink(dir / "elsewhere", dir / "batch.json.lock");
  EXPECT_THROW(tryLockFile(dir / "batch.json.lock"), std::system_error);
  try {
    tryLockFile(dir / "missing" / "x.lock");
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("missing/x.lock"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace tavimond::fs
