#include "core/fs/temporary_file.hpp"

#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

namespace tavimond::fs {
namespace {

using tavimond::testing::TempDir;

std::set<std::string> names(const std::filesystem::path& folder) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) found.insert(entry.path().filename());
  return found;
}

void age(const std::filesystem::path& path, std::time_t seconds) {
  const std::time_t when = std::time(nullptr) - seconds;
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The child side of the next test: makes a temporary file in the folder it is given, says so on the
// descriptor it is given, and waits to be killed.
TEST(TemporaryFileChild, HoldUntilKilled) {
  const char* folder = std::getenv("TAVIMOND_HOLD_FOLDER");
  const char* ready = std::getenv("TAVIMOND_HOLD_READY_FD");
  if (folder == nullptr || ready == nullptr) GTEST_SKIP() << "runs only as the child of the sweep test";
  TemporaryFile file = TemporaryFile::beside(std::filesystem::path(folder) / "photo.jpg");
  file.write("half written");
  const int fd = std::atoi(ready);
  (void)!::write(fd, "x", 1);
  ::close(fd);
  for (;;) ::pause();
}

// A sweep removes what no writer holds, however young, and never what a writer at work holds, in
// this process or another, however old; what it cannot test it judges by its age.
TEST(TemporaryFileSweep, RemovesLeftoversOfGoneWritersOnly) {
  TempDir dir;
  testing::writeText(dir / ".tavimond-0A1B2C3D-young.jpg", "left by a killed write");
  testing::writeText(dir / ".tavimond-0A1B2C3D-old.jpg", "left by a killed write");
  age(dir / ".tavimond-0A1B2C3D-old.jpg", 7200);
  testing::writeText(dir / "photo.tavimond-kept.jpg", "not ours");
  std::filesystem::create_directories(dir / ".tavimond-young-folder");
  std::filesystem::create_directories(dir / ".tavimond-old-folder/inside");
  age(dir / ".tavimond-old-folder", 7200);
  std::optional<TemporaryFile> ours = TemporaryFile::beside(dir / "mine.jpg");
  age(ours->path(), 7200);

  // Another process at work on its own temporary file.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::setenv("TAVIMOND_HOLD_FOLDER", dir.path().c_str(), 1);
    ::setenv("TAVIMOND_HOLD_READY_FD", std::to_string(ready[1]).c_str(), 1);
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=TemporaryFileChild.HoldUntilKilled", nullptr);
    ::_exit(127);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(names(dir.path()).size(), 7u);

  sweepStaleTemporaries(dir.path());
  std::set<std::string> after = names(dir.path());
  EXPECT_EQ(after.count(".tavimond-0A1B2C3D-young.jpg"), 0u);
  EXPECT_EQ(after.count(".tavimond-0A1B2C3D-old.jpg"), 0u);
  EXPECT_EQ(after.count(".tavimond-old-folder"), 0u);
  EXPECT_EQ(after.count(".tavimond-young-folder"), 1u);
  EXPECT_EQ(after.count("photo.tavimond-kept.jpg"), 1u);
  EXPECT_EQ(after.count(ours->path().filename()), 1u);
  ASSERT_EQ(after.size(), 4u);  // and the other process's file

  // Once its writer is killed, the other process's file goes too; ours goes with its writer.
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  sweepStaleTemporaries(dir.path());
  EXPECT_EQ(names(dir.path()).size(), 3u);
  ours.reset();
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{".tavimond-young-folder", "photo.tavimond-kept.jpg"}));
  sweepStaleTemporaries(dir / "missing");  // never fails
}

// A committed file is no temporary file any more, and a sweep during a write leaves the write whole.
TEST(TemporaryFileSweep, AWriteSweptMidwayStillCommits) {
  TempDir dir;
  TemporaryFile file = TemporaryFile::beside(dir / "state.json");
  file.write("first half, ");
  sweepStaleTemporaries(dir.path());
  file.write("second half");
  file.commit(dir / "state.json");
  sweepStaleTemporaries(dir.path());
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"state.json"});
  EXPECT_EQ(testing::readText(dir / "state.json"), "first half, second half");
}

}  // namespace
}  // namespace tavimond::fs
