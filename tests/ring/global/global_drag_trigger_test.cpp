/*
 * Tests when a drag anywhere on the desktop opens the ring. A scripted monitor stands in for the
 * desktop: tests press and move by hand, and file reads stay open until a test answers them. The
 * trigger compares the drag count given at the press with the platform's current one; only a
 * changed count means that a drag has begun. An answer with files then goes through a real
 * controller, whose surface writes to the log.
 */
#include "ring/global/global_drag_trigger.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "ring/core/ring_fakes.hpp"
#include "ring/global/x11_drag_monitor.hpp"
#include "support/temp_dir.hpp"

namespace velnora {
namespace {

using testing::FakePlatform;
using testing::RecordingSurface;
using testing::VirtualScheduler;

// The desktop as the trigger sees it: the test presses, moves and answers reads by hand.
class ScriptedMonitor final : public DragMonitor {
 public:
  // Refused attempts are counted too, and leave the old handlers as they were.
  bool install(Handlers h) override {
    ++installs;
    if (refuse) return false;
    handlers = std::move(h);
    return true;
  }
  // With the handlers emptied, later presses and moves reach nobody, as press() and move() check
  // for that.
  void remove() override { handlers = {}; }
  std::uint32_t modifierFlags() override { return flags; }
  QPointF pointer() override { return {700, 400}; }
  void readFiles(FilesRead done) override { reads.push_back(std::move(done)); }

  // Hands over the count at this moment, which is the mark a later drag has to differ from. The
  // fixture sets countNow before any press.
  void press() {
    if (handlers.leftDown) handlers.leftDown(countNow());
  }
  void move() {
    if (handlers.leftDragged) handlers.leftDragged();
  }
  // Answers the oldest read still open.
  void answer(QList<QUrl> files) {
    // Needs an open read. The callback is taken out of the list before it runs, so it may start
    // another read without disturbing this one.
    auto done = std::move(reads.front());
    reads.erase(reads.begin());
    done(std::move(files));
  }

  Handlers handlers;
  std::vector<FilesRead> reads;
  std::function<std::uint64_t()> countNow;
  std::uint32_t flags = 0;
  int installs = 0;
  bool refuse = false;
};

class GlobalDragTriggerTest : public ::testing::Test {
 protected:
  GlobalDragTriggerTest() {
    auto owned = std::make_unique<ScriptedMonitor>();
    // The trigger takes ownership below; this plain pointer stays valid for as long as the trigger
    // lives.
    monitor = owned.get();
    monitor->countNow = [this] { return platform.drag; };
    trigger = std::make_unique<GlobalDragTrigger>(controller, std::move(owned));
    trigger->start();
  }

  // The left button goes down and a drag takes the drag selection.
  void beginDrag() {
    // The order matters: raising the count before the press would make the new drag look like an
    // old one.
    monitor->press();
    ++platform.drag;
  }
  void holdAlt(bool held) { monitor->flags = held ? RingSettings::optionFlag : 0; }

  tavimond::testing::TempDir dir;
  RingSettings settings{tavimond::SettingsStore(dir.path() / "settings.json"), "velnora"};
  FakePlatform platform;
  VirtualScheduler scheduler;
  QStringList log;
  RingController controller{
      settings, RingGeometry{34, 112, 24},
      [] {
        return QList<RingAction>{{"add", "Add", "sparkles", [](const QList<QUrl>&) { return true; }}};
      },
      [](const RingAction&, const QList<QUrl>&) {},
      RingController::Ports{platform, scheduler,
                            [this](RingController&) { return std::make_unique<RecordingSurface>(log); }}};
  ScriptedMonitor* monitor = nullptr;
  std::unique_ptr<GlobalDragTrigger> trigger;
  const QList<QUrl> photos{QUrl::fromLocalFile("/p/a.jpg"), QUrl::fromLocalFile("/p/b.jpg")};
};

TEST_F(GlobalDragTriggerTest, AFileDragWithTheKeyHeldReadsOnceAndOpensAtThePointer) {
  // The press marks count 1, so the first move finds no drag, and the read starts only once the
  // count is 2. The ring opens at the monitor's pointer, (700, 400), which puts its corner at 700
  // - 136 = 564 and 400 - 136 = 264.
  holdAlt(true);
  monitor->press();
  monitor->move();  // the button held, no drag yet: the selection is not read
  EXPECT_TRUE(monitor->reads.empty());
  ++platform.drag;
  monitor->move();
  monitor->move();  // a read is under way: no second one
  ASSERT_EQ(monitor->reads.size(), 1u);
  monitor->answer(photos);
  EXPECT_TRUE(controller.isPresented());
  EXPECT_EQ(log.value(0), "place 564,264 272x272");

  controller.dismiss();
  monitor->move();  // this drag is done, even with the ring closed
  EXPECT_TRUE(monitor->reads.empty());
  EXPECT_EQ(trigger->readsThisDrag(), 1);
}

// Moves without the key or with the ring off don't use up the drag, so it can still open later
// without a new press.
TEST_F(GlobalDragTriggerTest, TheKeyPressedMidDragOpensAtTheNextMovement) {
  beginDrag();
  monitor->move();
  settings.setEnabled(false);
  holdAlt(true);
  monitor->move();
  EXPECT_TRUE(monitor->reads.empty());  // neither without the key nor with the ring off
  settings.setEnabled(true);
  monitor->move();
  ASSERT_EQ(monitor->reads.size(), 1u);
  monitor->answer(photos);
  EXPECT_TRUE(controller.isPresented());
}

// The limit keeps a long drag of text from asking its source at every movement. After 20 empty
// answers no read is open, hence the check before answering. A new press starts the count again.
TEST_F(GlobalDragTriggerTest, ADragWithoutFilesIsReadTwentyTimesThenNotUntilTheNextPress) {
  holdAlt(true);
  beginDrag();
  for (int i = 0; i < 30; ++i) {
    monitor->move();
    if (!monitor->reads.empty()) monitor->answer({});
  }
  EXPECT_EQ(trigger->readsThisDrag(), 20);
  trigger->start();  // already running: nothing changes
  EXPECT_EQ(monitor->installs, 1);

  beginDrag();
  monitor->move();
  EXPECT_EQ(monitor->reads.size(), 1u);
}

// The second press marks count 2, the count of the drag already read. The late answer therefore no
// longer belongs to the current press, and the next move sees no new drag.
TEST_F(GlobalDragTriggerTest, AnAnswerAboutAnEarlierDragIsDropped) {
  holdAlt(true);
  beginDrag();
  monitor->move();
  monitor->press();  // a new press before the source answered, and no new drag since
  monitor->answer(photos);
  EXPECT_FALSE(controller.isPresented());
  monitor->move();
  EXPECT_TRUE(monitor->reads.empty());
}

// No press follows the second start, so start() itself has to take the current count of 2 as its
// mark; otherwise the move would read a drag whose beginning was never seen.
TEST_F(GlobalDragTriggerTest, StartingTakesTheDragUnderWayAsOld) {
  trigger->stop();
  EXPECT_FALSE(trigger->isRunning());
  holdAlt(true);
  monitor->press();
  ++platform.drag;  // a drag began while stopped
  trigger->start();
  EXPECT_EQ(monitor->installs, 2);
  monitor->move();
  EXPECT_TRUE(monitor->reads.empty());
}

// Both ways of losing the monitor end in the same state: a connection that breaks while running,
// and an install that returns false.
TEST_F(GlobalDragTriggerTest, ARefusedOrLostMonitorLeavesTheTriggerStopped) {
  monitor->handlers.lost();
  EXPECT_FALSE(trigger->isRunning());
  monitor->refuse = true;
  trigger->start();
  EXPECT_FALSE(trigger->isRunning());
}

// Comment lines, blank lines and web addresses are left out, and the last line counts even without
// a line ending. Percent codes are decoded as UTF-8, so the two bytes C3 A9 become one é, and the
// slash that marks a folder is kept.
TEST(UriList, KeepsLocalFilesDecodedInOrder) {
  const QByteArray list =
      "# from the file manager\r\n"
      "file:///home/u/Shots%20May/IMG_1.JPG\r\n"
      "https://example.com/a.jpg\r\n"
      "\r\n"
      "file:///home/u/Folder/\r\n"
      "file:///home/u/caf%C3%A9.jpg";
  const QList<QUrl> files = X11DragMonitor::parseUriList(list);
  ASSERT_EQ(files.size(), 3);
  EXPECT_EQ(files[0].toLocalFile(), "/home/u/Shots May/IMG_1.JPG");
  EXPECT_EQ(files[1].toLocalFile(), "/home/u/Folder/");
  EXPECT_EQ(files[2].toLocalFile(), QString::fromUtf8("/home/u/café.jpg"));
  EXPECT_TRUE(X11DragMonitor::parseUriList("text that is no list").isEmpty());
}

}  // namespace
}  // namespace velnora
