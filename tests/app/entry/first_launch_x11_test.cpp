// The built program's first launch without a model on a real X server with a window manager (the CTest
// entry tavimond_first_launch_under_openbox runs this suite under xvfb-run with openbox; elsewhere it
// skips): with photos in the batch and no model installed, the "Download the model" sheet comes up
// stacked above the main window and active, so that the window's input goes to it and not to a window
// that a hidden sheet blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/entry/program_on_x11.hpp"
#include "core/build_config.hpp"
#include "core/records/batch_file.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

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

using testing::waitFor;

class FirstLaunchUnderOpenbox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::onX11()) GTEST_SKIP() << "needs X11";
    testing::makeXdgFolders(home.path());
  }

  void launch() {
    program = std::make_unique<testing::Child>(std::vector<std::string>{TAVIMOND_PROGRAM},
                                               testing::programEnvironment(home.path()));
    ASSERT_GT(program->pid(), 0);
  }

  testing::TempDir home;
  testing::TempDir work;
  std::unique_ptr<testing::Child> program;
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
    main = windowNamed(program->pid(), "Tavimond");
    sheet = windowNamed(program->pid(), "Download the model");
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
