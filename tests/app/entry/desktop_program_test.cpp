// The desktop program run as a user runs it, on the offscreen platform in the test's home: a second
// launch hands its link to the running copy, and SIGTERM quits it with the batch written.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/app_support/app_folders.hpp"
#include "core/build_config.hpp"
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

pid_t launch(const std::vector<std::string>& arguments) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) environment.emplace_back(*e);
  environment.emplace_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> argv{const_cast<char*>(TAVIMOND_PROGRAM)};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, TAVIMOND_PROGRAM, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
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

}  // namespace
}  // namespace tavimond
