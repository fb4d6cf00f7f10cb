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

// What the sweep does with the entries a photo folder realistically holds beside real leftovers. The
// earlier rule took every entry whose name began with the prefix once unlocked or an hour old,
// recursively; the rule now takes only unlocked regular files of the writer's exact name form.
//
//   entry                                        | earlier rule            | now
//   .tavimond-0A1B2C3D-young.jpg, no writer      | removed                 | removed
//   .tavimond-0A1B2C3D-old.jpg, no writer, 2 h   | removed                 | removed
//   .tavimond-XXXXXXXX-mine.jpg, writer at work  | kept                    | kept
//   the same held by another process            | kept; removed once dead | kept; removed once dead
//   .tavimond-todo.txt, the user's, seconds old  | removed                 | kept
//   .tavimond-12345678-notes/, 2 h, with a file  | removed with its files  | kept
//   .tavimond-originals/, 2 h, with photos       | removed with its files  | kept
//   .tavimond-young-folder/                      | kept                    | kept
//   .tavimond-aBcD12/ (a copy's folder), 2 h     | removed with its files  | kept
//   .tavimond-0a1b2c3d-lower.jpg, lower case     | removed                 | kept
//   .tavimond-0A1B2C3D-link.jpg, a link, 2 h     | the link removed        | kept, its photo too
//   photo.tavimond-kept.jpg                      | kept                    | kept
TEST(TemporaryFileSweep, RemovesOnlyItsOwnLeftoversOfGoneWriters) {
  TempDir dir;
  testing::writeText(dir / ".tavimond-0A1B2C3D-young.jpg", "left by a killed write");
  testing::writeText(dir / ".tavimond-0A1B2C3D-old.jpg", "left by a killed write");
  age(dir / ".tavimond-0A1B2C3D-old.jpg", 7200);
  const std::set<std::string> users{
      ".tavimond-todo.txt",          ".tavimond-12345678-notes", ".tavimond-originals",
      ".tavimond-young-folder",      ".tavimond-aBcD12",         ".tavimond-0a1b2c3d-lower.jpg",
      ".tavimond-0A1B2C3D-link.jpg", "photo.tavimond-kept.jpg"};
  testing::writeText(dir / ".tavimond-todo.txt", "buy film");
  testing::writeText(dir / ".tavimond-12345678-notes/notes.txt", "model release signed");
  testing::writeText(dir / ".tavimond-originals/IMG_0001.jpg", "the original");
  testing::writeText(dir / ".tavimond-originals/.tavimond-0A1B2C3D-IMG_0001.jpg", "a nested look-alike");
  std::filesystem::create_directories(dir / ".tavimond-young-folder");
  testing::writeText(dir / ".tavimond-aBcD12/copy.jpg", "a copy");
  testing::writeText(dir / ".tavimond-0a1b2c3d-lower.jpg", "the user's");
  testing::writeText(dir / "elsewhere/photo.jpg", "the photo a link leads to");
  std::filesystem::create_symlink(dir / "elsewhere/photo.jpg", dir / ".tavimond-0A1B2C3D-link.jpg");
  testing::writeText(dir / "photo.tavimond-kept.jpg", "not ours");
  for (const char* old : {".tavimond-12345678-notes", ".tavimond-originals", ".tavimond-aBcD12",
                          ".tavimond-0A1B2C3D-link.jpg", ".tavimond-todo.txt"})
    age(dir / old, 7200);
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
  // Killed however the test ends, so that a failed assertion leaves no process behind.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  std::set<std::string> before = names(dir.path());
  ASSERT_EQ(before.size(), users.size() + 5);  // with elsewhere/ and the other process's file

  sweepStaleTemporaries(dir.path());
  std::set<std::string> after = names(dir.path());
  EXPECT_EQ(after.count(".tavimond-0A1B2C3D-young.jpg"), 0u);
  EXPECT_EQ(after.count(".tavimond-0A1B2C3D-old.jpg"), 0u);
  EXPECT_EQ(after.count(ours->path().filename()), 1u);
  for (const std::string& name : users) EXPECT_EQ(after.count(name), 1u) << name;
  ASSERT_EQ(after.size(), users.size() + 3);
  EXPECT_EQ(testing::readText(dir / ".tavimond-originals/IMG_0001.jpg"), "the original");
  EXPECT_EQ(testing::readText(dir / ".tavimond-originals/.tavimond-0A1B2C3D-IMG_0001.jpg"),
            "a nested look-alike");
  EXPECT_EQ(testing::readText(dir / ".tavimond-12345678-notes/notes.txt"), "model release signed");
  EXPECT_EQ(testing::readText(dir / ".tavimond-0A1B2C3D-link.jpg"), "the photo a link leads to");

  // Once its writer is killed, the other process's file goes too; ours goes with its writer.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  reaper.pid = -1;
  sweepStaleTemporaries(dir.path());
  EXPECT_EQ(names(dir.path()).size(), users.size() + 2);
  ours.reset();
  std::set<std::string> expected = users;
  expected.insert("elsewhere");
  EXPECT_EQ(names(dir.path()), expected);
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
