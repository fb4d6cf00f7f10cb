// The desktop program run as a user runs it, on the offscreen platform in the test's home: a second
// launch hands its link to the running copy, and SIGTERM quits it with the batch written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <grp.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/app_support/app_folders.hpp"
#include "core/build_config.hpp"
#include "core/fs/file_lock.hpp"
#include "core/records/batch_file.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tavimond {
namespace {

using namespace std::chrono_literals;

// Waits, in real time (the program is another process), until `done` holds or `limit` passes.
template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What a launch changes in the test's environment: variables set or (with no value) removed, and a file
// that takes its standard error.
struct Environment {
  std::vector<std::pair<std::string, std::optional<std::string>>> variables;
  std::filesystem::path standardError;
};

pid_t launch(const std::vector<std::string>& arguments, const Environment& changes = {}) {
  auto variables = changes.variables;
  variables.emplace_back("QT_QPA_PLATFORM", "offscreen");
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (std::none_of(variables.begin(), variables.end(),
                     [&](const auto& change) { return entry.starts_with(change.first + "="); }))
      environment.emplace_back(entry);
  }
  for (const auto& [name, value] : variables)
    if (value) environment.push_back(name + "=" + *value);
  std::vector<char*> argv{const_cast<char*>(TAVIMOND_PROGRAM)};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!changes.standardError.empty())
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, changes.standardError.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, TAVIMOND_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The exit code, or -1 when the process did not end by itself within the limit (it is then killed).
int exitCode(pid_t pid, std::chrono::milliseconds limit = 20s) {
  int status = 0;
  if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> batchPaths(const std::filesystem::path& file) {
  std::vector<std::string> paths;
  if (!std::filesystem::exists(file)) return paths;
  try {
    if (const auto batch = BatchFile::load(file))
      for (const auto& record : batch->photos) paths.push_back(record.path);
  } catch (const std::exception&) {
    // read while being replaced: not yet
  }
  return paths;
}

TEST(DesktopProgram, ASecondLaunchAddsToTheFirstAndSigtermQuitsWithTheBatchWritten) {
  const testing::TempDir photos;
  const auto photo = photos / "harbour.jpg";
  testing::makePicture(photo, 8, 6);
  const AppFolders folders(build::applicationId);
  const auto socket =
      std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / (std::string(build::applicationId) + ".socket");

  const pid_t first = launch({});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); }));

  // The second launch hands its link over and ends; a web link and a link to a relative path add nothing.
  const pid_t second = launch(
      {"tavimond://add?path=" + photo.string(), "https://example.com/a.jpg", "tavimond://add?path=b.jpg"});
  ASSERT_GT(second, 0);
  EXPECT_EQ(exitCode(second), 0);
  EXPECT_TRUE(
      waitFor([&] { return batchPaths(folders.batch()) == std::vector<std::string>{photo.string()}; }));

  ::kill(first, SIGTERM);
  EXPECT_EQ(exitCode(first), 0);
  EXPECT_EQ(batchPaths(folders.batch()), std::vector<std::string>{photo.string()});
  EXPECT_FALSE(std::filesystem::exists(socket));
  // The next launch is the running copy again, and quits on SIGINT.
  const pid_t third = launch({});
  ASSERT_GT(third, 0);
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); }));
  ::kill(third, SIGINT);
  EXPECT_EQ(exitCode(third), 0);
}

// A file name in another encoding (Latin-1, from an old archive) reaches the running copy, named on the
// command line or percent-encoded in a link. Before, the launch could not hand it over and ran a second
// copy on the same batch; the link was handed over and added nothing.
TEST(DesktopProgram, AnyFileNameReachesTheRunningCopy) {
  const testing::TempDir photos;
  const std::filesystem::path named = photos / std::string("caf\xe9.jpg");
  const std::filesystem::path linked = photos / std::string(
                                                    "Gr\xfc\xdf"
                                                    "e.jpg");
  testing::makePicture(named, 8, 6);
  testing::makePicture(linked, 8, 6);
  const AppFolders folders(build::applicationId);
  std::filesystem::remove(folders.batch());
  const auto socket =
      std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / (std::string(build::applicationId) + ".socket");

  const pid_t first = launch({});
  ASSERT_GT(first, 0);
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); }));
  const pid_t second =
      launch({named.string(), "tavimond://add?path=" + photos.path().string() + "/Gr%FC%DFe.jpg"});
  ASSERT_GT(second, 0);
  EXPECT_EQ(exitCode(second), 0);
  EXPECT_TRUE(waitFor([&] {
    return batchPaths(folders.batch()) == std::vector<std::string>{named.string(), linked.string()};
  }));
  ::kill(first, SIGTERM);
  EXPECT_EQ(exitCode(first), 0);
}

// Someone else's entry where the socket goes when there is no runtime folder: a folder, a link or a
// file, made by a second user ("nobody", as root) or, without one, a folder open to everyone. The first
// launch has the batch and runs without the socket; a later launch cannot reach it, so it opens nothing,
// says why and ends with 1, and the batch holds what the first copy had. Before, every launch ran a copy
// of its own on the same batch, and the one that quit last overwrote the other's batch.json.
TEST(DesktopProgram, ALaunchThatCannotReachTheCopyWithTheBatchOpensNothing) {
  const testing::TempDir dir;
  const auto first = dir / "first.jpg";
  const auto second = dir / "second.jpg";
  testing::makePicture(first, 8, 6);
  testing::makePicture(second, 8, 6);
  const AppFolders folders(build::applicationId);
  const std::filesystem::path tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  std::filesystem::permissions(tmp, std::filesystem::perms(01777));
  const std::filesystem::path place =
      tmp / (std::string(build::applicationId) + "-" + std::to_string(::geteuid()));

  // The second user, when this test runs as root and every folder above `tmp` lets others through.
  std::optional<std::pair<uid_t, gid_t>> nobody;
  if (const passwd* account = ::getpwnam("nobody"); ::geteuid() == 0 && account && account->pw_uid != 0) {
    nobody.emplace(account->pw_uid, account->pw_gid);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    for (auto up = dir.path().parent_path(); up != up.root_path(); up = up.parent_path())
      if ((std::filesystem::status(up).permissions() & std::filesystem::perms::others_exec) ==
          std::filesystem::perms::none)
        nobody.reset();
  }
  if (!nobody) std::cerr << "no second user here: a folder open to everyone stands in for one\n";
  enum class Planted { folder, link, file };
  const auto plant = [&](Planted kind) {
    const auto make = [&] {
      switch (kind) {
        case Planted::folder: return ::mkdir(place.c_str(), 0777) == 0 && ::chmod(place.c_str(), 0777) == 0;
        case Planted::link: return ::symlink("/", place.c_str()) == 0;
        case Planted::file: return ::close(::open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)) == 0;
      }
      return false;
    };
    if (!nobody) return make();
    const pid_t child = ::fork();
    if (child == 0) {
      const bool made = ::setgroups(0, nullptr) == 0 && ::setgid(nobody->second) == 0 &&
                        ::setuid(nobody->first) == 0 && make();
      ::_exit(made ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };

  for (const Planted kind : {Planted::folder, Planted::link, Planted::file}) {
    SCOPED_TRACE(kind == Planted::folder ? "a folder" : kind == Planted::link ? "a link" : "a file");
    std::filesystem::remove_all(place);
    ASSERT_TRUE(plant(kind));
    std::filesystem::remove(folders.batch());
    const Environment environment{{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.string()}}, {}};
    Environment firstOutput = environment, secondOutput = environment;
    firstOutput.standardError = dir / "first.err";
    secondOutput.standardError = dir / "second.err";

    const pid_t running = launch({first.string()}, firstOutput);
    ASSERT_GT(running, 0);
    // It has the batch once it says it runs without the socket, and the photo once the batch is saved.
    ASSERT_TRUE(waitFor([&] {
      return testing::readText(dir / "first.err").find("running without the single-instance socket") !=
             std::string::npos;
    }));
    ASSERT_TRUE(
        waitFor([&] { return batchPaths(folders.batch()) == std::vector<std::string>{first.string()}; }));

    const pid_t later = launch({second.string()}, secondOutput);
    ASSERT_GT(later, 0);
    EXPECT_EQ(exitCode(later), 1);
    const std::string said = testing::readText(dir / "second.err");
    EXPECT_NE(said.find("Tavimond is already open with this batch, and this launch could not reach it. "
                        "Its connection cannot be made: " +
                        place.string()),
              std::string::npos)
        << said;

    ::kill(running, SIGTERM);
    EXPECT_EQ(exitCode(running), 0);
    EXPECT_EQ(batchPaths(folders.batch()), std::vector<std::string>{first.string()});
    EXPECT_TRUE(fs::tryLockFile(folders.batchLock()));  // free once the copy has ended
  }
  std::filesystem::remove_all(place);
}

}  // namespace
}  // namespace tavimond
