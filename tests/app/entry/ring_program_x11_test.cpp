// The pointer ring of the built program on a real X server with a window manager (the CTest entry
// tavimond_ring_under_x11 runs this suite under xvfb-run, 1440 × 900, with openbox; elsewhere it
// skips): the ring tests' drag source, driven by xdotool, drags files over the bare desktop beside
// Tavimond's window, and the program's files show what the ring's entries did.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/entry/program_on_x11.hpp"
#include "core/build_config.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/json/json_writer.hpp"
#include "core/models/vision_model.hpp"
#include "core/records/batch_file.hpp"
#include "support/installed_tiny_model.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace tavimond {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

struct Point {
  int x;
  int y;
};

// The drag source's window and the place over the bare desktop where the ring opens.
constexpr Point kSource{50, 50};
constexpr Point kRingAt{260, 480};

// A file's text; empty while it does not exist.
std::string textOf(const stdfs::path& file) {
  std::error_code error;
  return stdfs::exists(file, error) ? testing::readText(file) : std::string();
}

using testing::Child;
using testing::waitFor;

std::string output(const std::string& command) { return testing::commandOutput(command); }
void xdo(const std::string& arguments) { output("xdotool " + arguments); }

class RingProgramUnderX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::onX11()) GTEST_SKIP() << "needs X11";
    testing::makeXdgFolders(home.path());
    config = home / "config" / build::applicationId;
    data = home / "data" / build::applicationId;
    const json::Value settings = {{"modelID", VisionModel::small().id}};
    fs::writeFileAtomically(config / "settings.json", json::write(settings));
  }
  void TearDown() override {
    xdo("keyup alt mouseup 1");
    source.reset();
    program.reset();
  }

  std::vector<std::string> environment(const std::vector<std::string>& extra) const {
    return testing::programEnvironment(home.path(), extra);
  }

  // Starts Tavimond, moves its window to the right of the screen and gives the focus to another window.
  void launch(const std::vector<std::string>& extraEnvironment = {}) {
    program =
        std::make_unique<Child>(std::vector<std::string>{TAVIMOND_PROGRAM}, environment(extraEnvironment));
    ASSERT_GT(program->pid(), 0);
    ASSERT_TRUE(waitFor([&] {
      window = output("xdotool search --onlyvisible --pid " + std::to_string(program->pid()) +
                      " --name '^Tavimond$'");
      return !window.empty();
    }));
    window = window.substr(0, window.find('\n'));
    xdo("windowsize " + window + " 900 560 windowmove --sync " + window + " 520 320");
    other = std::make_unique<Child>(std::vector<std::string>{"xmessage", "-geometry", "+10+780", "elsewhere"},
                                    environment({}));
    ASSERT_TRUE(waitFor([&] { return activeWindow() != window && !activeWindow().empty(); }));
  }
  std::string activeWindow() const {
    const std::string id = output("xdotool getactivewindow 2>/dev/null");
    return id.substr(0, id.find('\n'));
  }
  bool ringShown() const { return !output("xdotool search --onlyvisible --name '^Ring$'").empty(); }

  // Presses on the drag source, which starts a drag of `items`, and moves in relative steps (reported as
  // raw motion, like a real mouse's) first over the source's own window, then to `to`.
  void startDrag(const std::vector<stdfs::path>& items, Point to) {
    std::vector<std::string> arguments{VELNORA_DRAG_SOURCE, std::to_string(kSource.x),
                                       std::to_string(kSource.y), "copy"};
    for (const auto& item : items) arguments.push_back(item.string());
    sourceLog = home / ("source-" + std::to_string(++drags) + ".log");
    source = std::make_unique<Child>(arguments, environment({}), sourceLog);
    ASSERT_TRUE(waitFor([&] { return textOf(sourceLog).find("ready") != std::string::npos; }));
    xdo("mousemove 100 100");
    at = {100, 100};
    std::this_thread::sleep_for(100ms);
    xdo("mousedown 1");
    moveTo({130, 130}, 3);
    moveTo(to, 10);
  }
  void moveTo(Point to, int steps) {
    Point done = at;
    for (int i = 1; i <= steps; ++i) {
      const Point p{at.x + (to.x - at.x) * i / steps, at.y + (to.y - at.y) * i / steps};
      xdo("mousemove_relative -- " + std::to_string(p.x - done.x) + " " + std::to_string(p.y - done.y));
      done = p;
      std::this_thread::sleep_for(20ms);
    }
    at = to;
  }
  // Releases the button and Alt; true once the drag source has seen its drag end.
  bool release() {
    xdo("mouseup 1");
    xdo("keyup alt");
    const bool ended = waitFor([&] { return textOf(sourceLog).find("done") != std::string::npos; });
    source.reset();
    return ended;
  }
  // Drags `items` to `ringAt`, presses Alt there (held from the start, the ring would open at once, over
  // the source), waits for the ring after the next movement, and drops at `offset` from its centre.
  void dropOnRing(const std::vector<stdfs::path>& items, Point offset, Point ringAt = kRingAt) {
    ASSERT_NO_FATAL_FAILURE(startDrag(items, ringAt));
    xdo("keydown alt");
    moveTo({ringAt.x + 1, ringAt.y}, 1);
    ASSERT_TRUE(waitFor([&] { return ringShown(); }, 5s)) << "the ring did not open";
    moveTo({ringAt.x + 1 + offset.x, ringAt.y + offset.y}, 6);
    ASSERT_TRUE(release());
  }

  std::vector<PhotoRecord> batch() const {
    try {
      if (const auto loaded = BatchFile::load(data / "batch.json")) return loaded->photos;
    } catch (const std::exception&) {
      // read while being replaced: not yet
    }
    return {};
  }
  std::vector<std::string> batchPaths() const {
    std::vector<std::string> paths;
    for (const auto& photo : batch()) paths.push_back(photo.path);
    return paths;
  }

  testing::TempDir home;
  testing::TempDir work;
  stdfs::path config;
  stdfs::path data;
  std::unique_ptr<Child> program;
  std::unique_ptr<Child> other;
  std::unique_ptr<Child> source;
  stdfs::path sourceLog;
  int drags = 0;
  std::string window;
  Point at{0, 0};
};

TEST_F(RingProgramUnderX11, EachEntryRunsInTavimondFromADragOverTheDesktop) {
  testing::installTinyModelAsSmall(data / "Models");
  const auto a = work / "a.jpg";
  const auto b = work / "b.jpg";
  const auto c = work / "c.jpg";
  for (const auto& photo : {a, b, c}) testing::makePicture(photo, 64, 48);
  ASSERT_NO_FATAL_FAILURE(launch());

  // Without Alt, nothing; Alt pressed halfway through the drag opens the ring at the next movement.
  ASSERT_NO_FATAL_FAILURE(startDrag({a, b}, kRingAt));
  EXPECT_FALSE(ringShown());
  ASSERT_TRUE(release());
  ASSERT_NO_FATAL_FAILURE(dropOnRing({a, b}, {0, -73}));  // "Add", straight up
  EXPECT_TRUE(waitFor([&] { return batchPaths() == std::vector<std::string>{a.string(), b.string()}; }));
  EXPECT_TRUE(waitFor([&] { return activeWindow() == window; })) << "Tavimond did not come forward";

  // A folder offers Add, Add and describe and Learn keywords, the last one down to the left.
  const auto folder = work / "shoot";
  stdfs::create_directories(folder);
  testing::makePicture(folder / "harbour.jpg", 64, 48);
  testing::editMetadata(folder / "harbour.jpg", [](Exiv2::Image& image) {
    testing::setXmpBag(image.xmpData(), "Xmp.dc.subject", {"harbour", "boats", "sea", "pier", "dusk"});
  });
  ASSERT_NO_FATAL_FAILURE(dropOnRing({folder}, {-63, 37}));
  EXPECT_TRUE(waitFor([&] { return textOf(data / "memory.json").find("harbour") != std::string::npos; }));

  // A buyer-search list offers one entry.
  testing::writeText(work / "terms.csv", "harbour boats,40\nold town,12\n");
  ASSERT_NO_FATAL_FAILURE(dropOnRing({work / "terms.csv"}, {0, -73}));
  EXPECT_TRUE(waitFor([&] { return textOf(data / "demand.json").find("old town") != std::string::npos; }));

  // Once the drag has left the ring, it never opens it again, and the drop over the desktop adds nothing.
  ASSERT_NO_FATAL_FAILURE(startDrag({c}, kRingAt));
  xdo("keydown alt");
  moveTo({kRingAt.x + 1, kRingAt.y}, 1);
  ASSERT_TRUE(waitFor([&] { return ringShown(); }, 3s));
  moveTo({kRingAt.x - 200, kRingAt.y}, 6);
  ASSERT_TRUE(waitFor([&] { return !ringShown(); }, 3s));
  moveTo(kRingAt, 6);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ringShown());
  ASSERT_TRUE(release());

  // Add and describe, the lower half of a ring of two: the photo is added and described with the model.
  ASSERT_NO_FATAL_FAILURE(dropOnRing({c}, {0, 73}));
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& photo : batch())
          if (photo.path == c.string() && photo.status != PhotoRecord::Status::new_) return true;
        return false;
      },
      90s))
      << "no describe run reached the photo";
  EXPECT_EQ(batch().size(), 3u);
}

TEST_F(RingProgramUnderX11, InAWaylandSessionOnlyTheWindowOpensTheRing) {
  const auto a = work / "a.jpg";
  testing::makePicture(a, 64, 48);
  ASSERT_NO_FATAL_FAILURE(launch({"XDG_SESSION_TYPE=wayland"}));

  // Over the desktop: nothing.
  ASSERT_NO_FATAL_FAILURE(startDrag({a}, kRingAt));
  xdo("keydown alt");
  moveTo({kRingAt.x + 40, kRingAt.y}, 10);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ringShown());
  ASSERT_TRUE(release());

  // Over Tavimond's window: the ring.
  ASSERT_NO_FATAL_FAILURE(dropOnRing({a}, {0, -73}, {970, 600}));
  EXPECT_TRUE(waitFor([&] { return batchPaths() == std::vector<std::string>{a.string()}; }));
}

}  // namespace
}  // namespace tavimond
