// The built program's first launch without a model on a real X server with a window manager (the CTest
// entry tavimond_first_launch_under_openbox runs this suite under xvfb-run with openbox; elsewhere it
// skips): with photos in the batch and no model installed, the "Download the model" sheet comes up
// stacked above the main window and active, so that the window's input goes to it and not to a window
// that a hidden sheet blocks.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.hpp"
#include "core/records/batch_file.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A command's standard output; empty when it fails.
std::string output(const std::string& command) {
  try {
    return testing::runCommand(command + " 2>/dev/null");
  } catch (const std::exception&) {
    return {};
  }
}

// The window ids in a text (xdotool's decimal ids, xprop's hexadecimal ones).
std::vector<unsigned long> windowIds(const std::string& text) {
  std::istringstream words(text);
  std::vector<unsigned long> ids;
  for (std::string word; words >> word;) {
    if (!word.empty() && word.back() == ',') word.pop_back();
    if (word.starts_with("0x"))
      ids.push_back(std::stoul(word, nullptr, 16));
    else if (!word.empty() &&
             std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
      ids.push_back(std::stoul(word));
  }
  return ids;
}

// The visible window of process `pid` named exactly `name`; 0 while there is none.
unsigned long windowNamed(pid_t pid, const std::string& name) {
  const auto ids = windowIds(
      output("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^" + name + "$'"));
  return ids.empty() ? 0 : ids.front();
}

class FirstLaunchUnderOpenbox : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) != "xcb" || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs X11";
    for (const char* name : {"config", "data", "cache", "runtime"}) stdfs::create_directories(home / name);
    stdfs::permissions(home / "runtime", stdfs::perms::owner_all);
  }
  void TearDown() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  void launch() {
    std::vector<std::string> env{"HOME=" + home.path().string(),
                                 "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "XDG_DATA_HOME=" + (home / "data").string(),
                                 "XDG_CACHE_HOME=" + (home / "cache").string(),
                                 "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                 "QT_QPA_PLATFORM=xcb",
                                 std::string("DISPLAY=") + std::getenv("DISPLAY"),
                                 std::string("PATH=") + std::getenv("PATH")};
    if (const char* xauthority = std::getenv("XAUTHORITY"))
      env.push_back(std::string("XAUTHORITY=") + xauthority);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TAVIMOND_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, envp.data()), 0);
  }

  testing::TempDir home;
  testing::TempDir work;
  pid_t pid_ = -1;
};

TEST_F(FirstLaunchUnderOpenbox, TheModelSheetIsAboveTheWindowAndActive) {
  const auto photo = work / "a.jpg";
  testing::makePicture(photo, 64, 48);
  PhotoRecord record;
  record.id = Uuid::random();
  record.path = photo.string();
  BatchFile({record}).save(home / "data" / build::applicationId / "batch.json");

  ASSERT_NO_FATAL_FAILURE(launch());
  unsigned long main = 0;
  unsigned long sheet = 0;
  ASSERT_TRUE(waitFor([&] {
    main = windowNamed(pid_, "Tavimond");
    sheet = windowNamed(pid_, "Download the model");
    return main && sheet;
  })) << "the window and its sheet did not both show";
  // The window manager settles the stacking and the focus after it maps both windows.
  std::string stacking;
  std::string active;
  const auto settled = [&] {
    stacking = output("xprop -root _NET_CLIENT_LIST_STACKING");
    active = output("xdotool getactivewindow");
    const auto order = windowIds(stacking);
    const auto at = [&](unsigned long id) {
      return std::find(order.begin(), order.end(), id) - order.begin();
    };
    return at(main) < at(sheet) && at(sheet) < std::ssize(order) && windowIds(active) == std::vector{sheet};
  };
  const auto seen = [&] {
    return "window " + std::to_string(main) + ", sheet " + std::to_string(sheet) + "; " + stacking +
           "active: " + active;
  };
  ASSERT_TRUE(waitFor(settled, 5s)) << "the sheet is not above its window and active: " << seen();
  // and stays so once the start is over
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(settled()) << "the sheet went behind its window or lost the focus: " << seen();
}

}  // namespace
}  // namespace tavimond
