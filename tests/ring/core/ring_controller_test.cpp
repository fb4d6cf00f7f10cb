/*
 * Drives a RingController through whole drags and choices with no real desktop or clock. The
 * fixture connects it to a fake platform, whose drag counter tells one drag from the next, and to
 * a scheduler whose time moves only when a test advances it. The recording surface and the perform
 * callback write to the same log, so a test can check that the ring was hidden before an entry
 * ran. The last two tests call static functions and need no fixture.
 */
#include "ring/core/ring_controller.hpp"

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>
#include <memory>

#include "ring_fakes.hpp"
#include "support/temp_dir.hpp"

namespace velnora {
namespace {

using testing::FakePlatform;
using testing::RecordingSurface;
using testing::VirtualScheduler;

// Accepts any files unless a test passes its own function. The title is the id in upper case, so a
// test can tell which of the two was used: entry e0 is announced as E0.
RingAction entry(
    const QString& id, RingAction::AcceptFunction accepts = [](const QList<QUrl>&) { return true; }) {
  return RingAction{id, id.toUpper(), QStringLiteral("sparkles"), std::move(accepts)};
}

QList<QUrl> photos(int count) {
  QList<QUrl> urls;
  for (int i = 0; i < count; ++i) urls << QUrl::fromLocalFile(QStringLiteral("/tmp/p%1.jpg").arg(i));
  return urls;
}

// The controller is declared last and so destroyed first, while the settings, platform, scheduler
// and log that it and its callbacks work with still exist.
class RingControllerTest : public ::testing::Test {
 protected:
  RingControllerTest() { makeController(4); }

  // Replaces the controller, so a test can call it again for another number of entries. The old
  // controller goes before the list its callback reads is refilled. The entries are handed over
  // through a callback that reads the member at each call, which lets a test swap the list later
  // and count how often it was asked for.
  void makeController(int entries) {
    controller.reset();
    actions.clear();
    for (int i = 0; i < entries; ++i) actions << entry(QStringLiteral("e%1").arg(i));
    controller = std::make_unique<RingController>(
        settings, RingGeometry{34, 112, 24},
        [this] {
          ++actionsAsked;
          return actions;
        },
        [this](const RingAction& action, const QList<QUrl>& urls) {
          log << "perform " + action.id;
          performed << urls;
        },
        RingController::Ports{platform, scheduler,
                              [this](RingController&) { return std::make_unique<RecordingSurface>(log); }});
  }

  tavimond::testing::TempDir dir;
  RingSettings settings{tavimond::SettingsStore(dir.path() / "settings.json"), "velnora"};
  FakePlatform platform;
  VirtualScheduler scheduler;
  QList<RingAction> actions;
  int actionsAsked = 0;
  QStringList log;
  QList<QUrl> performed;
  std::unique_ptr<RingController> controller;
};

// The ring takes 112 + 24 = 136 points on each side of its centre, so a pointer at x 40 starts at
// 40 - 136 = -96 from the centre, already over an entry. Without the wait for movement, opening
// alone would highlight that entry. (-101, 3) is about 5.8 points from the start and still gives
// nothing; (-104, 0) is 8 points away and counts.
TEST_F(RingControllerTest, NearAnEdgeTheRingOpensUnarmedUntilThePointerReallyMoves) {
  ASSERT_TRUE(controller->presentForDrag(QPointF(40, 450), photos(2)));
  EXPECT_EQ(log.value(0), "place 0,314 272x272");  // centre pushed to 136 from the edge
  EXPECT_EQ(log.value(1), "show drag");
  EXPECT_EQ(controller->track(QPointF(-96, 0)), std::nullopt);
  EXPECT_EQ(controller->track(QPointF(-101, 3)), std::nullopt);  // under 6 points from the start
  EXPECT_EQ(controller->track(QPointF(-104, 0)), 3);             // the left quarter
  EXPECT_EQ(controller->highlightedIndex(), 3);
  EXPECT_EQ(controller->track(QPointF(0, 20)), std::nullopt);  // armed, in the centre disc
}

// With room on all sides the corner is the pointer less 136: 700 - 136 = 564 and 450 - 136 = 314.
// The pointer starts in the centre disc, where nothing can be chosen by accident, so the first
// move to radius 50 highlights at once. The model reports itself shown one scheduler turn after
// the ring was placed.
TEST_F(RingControllerTest, InTheMiddleTheRingIsArmedAndCentredOnThePointer) {
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  EXPECT_EQ(log.value(0), "place 564,314 272x272");
  EXPECT_EQ(controller->track(QPointF(0, 10)), std::nullopt);
  EXPECT_EQ(controller->track(QPointF(0, 50)), 0);
  EXPECT_FALSE(controller->model().isShown());
  scheduler.nextTurn();
  EXPECT_TRUE(controller->model().isShown());
}

// The refusal is tied to the drag count, not to the files: with the count still at 1 even
// acceptable photos are turned away, without asking for the entries again. A count of 2 is a new
// drag and is judged afresh.
TEST_F(RingControllerTest, ARefusedDragStaysRefusedUntilTheNextDrag) {
  actions = {entry("jpeg", [](const QList<QUrl>& urls) { return urls.first().path().endsWith(".jpg"); })};
  const QList<QUrl> text{QUrl::fromLocalFile("/tmp/notes.txt")};
  EXPECT_FALSE(controller->presentForDrag(QPointF(700, 450), text));
  const int asked = actionsAsked;
  EXPECT_FALSE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  EXPECT_EQ(actionsAsked, asked);  // refused at once
  platform.drag = 2;
  EXPECT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
}

// Radius 136 still belongs to the ring, and 136.5 closes it. The time limit is 10 seconds: the
// ring is open at 9.99 and closed at 10.01. After either ending the same drag count is refused, so
// the ring doesn't keep coming back during a drag that has left it.
TEST_F(RingControllerTest, LeavingOrTimingOutRemembersTheDrag) {
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  EXPECT_EQ(controller->track(QPointF(0, 136)), 0);
  EXPECT_EQ(controller->track(QPointF(0, 136.5)), std::nullopt);
  EXPECT_FALSE(controller->isPresented());
  EXPECT_FALSE(controller->presentForDrag(QPointF(700, 450), photos(1)));

  platform.drag = 2;
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  scheduler.advance(9.99);
  EXPECT_TRUE(controller->isPresented());
  scheduler.advance(0.02);
  EXPECT_FALSE(controller->isPresented());
  EXPECT_FALSE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  platform.drag = 3;
  EXPECT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
}

// The release is noticed by polling, so the ring closes with a delay of about 0.35 seconds: still
// there after 0.349, gone after 0.351. The gap leaves time for a drop that arrives after the
// button is up.
TEST_F(RingControllerTest, ReleasingTheButtonClosesWithinAPollAndTheGraceWithoutRemembering) {
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  scheduler.advance(1.0);
  platform.buttonDown = false;
  scheduler.advance(0.349);
  EXPECT_TRUE(controller->isPresented());
  scheduler.advance(0.002);
  EXPECT_FALSE(controller->isPresented());
  EXPECT_TRUE(log.contains("hide"));
  EXPECT_TRUE(performed.isEmpty());
  platform.buttonDown = true;
  EXPECT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));  // the same drag may open again
}

// The drag opens with three files but two are dropped, which shows that the entry gets the list
// passed to drop() and not the one the ring opened with. The drop itself only hides the ring; the
// entry runs from the scheduler. Advancing 20 seconds also passes the 10 second limit, so a
// leftover timer that ran the entry again would show in the count.
TEST_F(RingControllerTest, ADropPerformsOnceAfterThePanelIsGoneWithTheDroppedFiles) {
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(3)));
  controller->track(QPointF(50, 0));
  const auto dropped = photos(2);
  EXPECT_TRUE(controller->drop(dropped));
  EXPECT_EQ(log.last(), "hide");
  EXPECT_TRUE(performed.isEmpty());
  scheduler.advance(20);
  EXPECT_EQ(log.last(), "perform e1");
  EXPECT_EQ(log.count("perform e1"), 1);
  EXPECT_EQ(performed, dropped);
}

// Each of these endings leaves the drag free to open the ring again, unlike leaving it or timing
// out. An empty file list is refused even with an entry highlighted. The final advance gives any
// perform that was wrongly scheduled the chance to run.
TEST_F(RingControllerTest, DropsWithoutAHighlightOrEndedDragsPerformNothing) {
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  EXPECT_FALSE(controller->drop(photos(1)));  // over the centre
  EXPECT_FALSE(controller->isPresented());
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));  // not remembered
  controller->track(QPointF(0, 50));
  EXPECT_FALSE(controller->drop({}));
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  controller->dragEnded();
  EXPECT_FALSE(controller->isPresented());
  scheduler.advance(20);
  EXPECT_TRUE(performed.isEmpty());
}

// handleKey() returns whether the key was consumed, which is separate from whether it did
// anything: Return without a highlight is consumed, a letter is not.
TEST_F(RingControllerTest, ChoiceKeysStepChooseAndCancel) {
  makeController(5);
  const auto stored = photos(4);
  ASSERT_TRUE(controller->presentForChoice(QPointF(700, 450), stored));
  EXPECT_TRUE(controller->handleKey(Qt::Key_Return));  // no highlight: consumed, nothing happens
  EXPECT_TRUE(controller->isPresented());
  EXPECT_FALSE(controller->handleKey(Qt::Key_A));
  // Right and Down go forward, Left and Up go back, and both wrap round the five entries. With no
  // highlight, forward starts at 0 and back at 4. The last row has to end on 3, because the Enter
  // after the loop runs that entry.
  const struct {
    int key;
    std::optional<int> from, to;
  } steps[] = {{Qt::Key_Right, {}, 0},
               {Qt::Key_Left, {}, 4},
               {Qt::Key_Right, 4, 0},
               {Qt::Key_Up, 0, 4},
               {Qt::Key_Down, 2, 3}};
  for (const auto& step : steps) {
    controller->model().setHighlighted(step.from);
    EXPECT_TRUE(controller->handleKey(step.key));
    EXPECT_EQ(controller->highlightedIndex(), step.to) << step.key;
  }
  EXPECT_TRUE(controller->handleKey(Qt::Key_Enter));
  EXPECT_FALSE(controller->isPresented());
  scheduler.nextTurn();
  EXPECT_EQ(log.last(), "perform e3");
  EXPECT_EQ(performed, stored);

  ASSERT_TRUE(controller->presentForChoice(QPointF(700, 450), stored));
  EXPECT_TRUE(controller->handleKey(Qt::Key_Escape));
  EXPECT_FALSE(controller->isPresented());
  EXPECT_FALSE(controller->handleKey(Qt::Key_Escape));  // not presented: not consumed
}

// Opening for a choice hides the drag ring first, then shows the new one. The replaced drag is not
// remembered either: after the choice has timed out at 10.01 seconds, drag 2 may open the ring
// again.
TEST_F(RingControllerTest, ChoiceReplacesADragRingAndIgnoresRememberedDrags) {
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  controller->dragExited();
  ASSERT_FALSE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  platform.drag = 2;
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  log.clear();
  ASSERT_TRUE(controller->presentForChoice(QPointF(700, 450), photos(1)));
  EXPECT_EQ(log.value(0), "hide");
  EXPECT_EQ(log.value(2), "show choice");
  EXPECT_EQ(controller->mode(), RingModel::Mode::choice);
  scheduler.advance(5);  // no button watch in choice mode
  EXPECT_TRUE(controller->isPresented());
  scheduler.advance(5.01);
  EXPECT_FALSE(controller->isPresented());
  ASSERT_TRUE(
      controller->presentForDrag(QPointF(700, 450), photos(1)));  // a choice timeout remembers nothing
}

// The setting is read at each attempt, so the same controller opens once it is switched on, and
// the attempt made while it was off doesn't count against the drag.
TEST_F(RingControllerTest, DisabledNeverOpensAndAnnouncementsReadTheTitles) {
  settings.setEnabled(false);
  EXPECT_FALSE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  EXPECT_TRUE(log.isEmpty());
  settings.setEnabled(true);
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  EXPECT_TRUE(log.contains("announce E0, E1, E2, E3"));
  controller->dismiss();
  makeController(1);
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  // The log is not cleared in between, but contains() compares whole strings, so the earlier line
  // with four titles cannot satisfy this.
  EXPECT_TRUE(log.contains("announce E0"));
}

// The cut keeps the order of the list: of e0 to e10 the first eight stay, ending with e7.
TEST_F(RingControllerTest, ShowsAtMostEightOfTheAcceptingEntries) {
  makeController(11);
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(10)));
  ASSERT_EQ(controller->model().actions().size(), 8);
  EXPECT_EQ(controller->model().actions().last().id, "e7");
}

// Scheduled work may call into the controller, so its destructor has to cancel all of it: the
// timers of the second ring and also the entry still waiting from the first drop.
TEST_F(RingControllerTest, DestroyedWhileShownLeavesNothingScheduled) {
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  controller->track(QPointF(0, 50));
  controller->drop(photos(1));  // a perform waits for the next turn
  platform.drag = 2;
  ASSERT_TRUE(controller->presentForDrag(QPointF(700, 450), photos(1)));
  EXPECT_GT(scheduler.pendingCount(), 0u);
  controller.reset();
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  scheduler.advance(20);
  EXPECT_TRUE(performed.isEmpty());
}

// The slash lets later code tell a folder from the URL alone. A folder that already has one, paths
// where nothing exists and a web address come back unchanged.
TEST(RingControllerStatic, MarkingFoldersAddsTheSlashOnlyToLocalDirectories) {
  tavimond::testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "Photos");
  const QString root = QString::fromStdString(dir.path().string());
  const QUrl folder = QUrl::fromLocalFile(root + "/Photos");
  EXPECT_EQ(RingController::markingFolders(folder).toLocalFile(), root + "/Photos/");
  const QUrl cases[] = {QUrl::fromLocalFile(root + "/Photos/"), QUrl::fromLocalFile(root + "/missing"),
                        QUrl("https://example.com/Photos"), QUrl::fromLocalFile(root + "/a.jpg")};
  for (const auto& url : cases)
    EXPECT_EQ(RingController::markingFolders(url), url) << url.toString().toStdString();
}

TEST(RingControllerStatic, ScreenHoldingThePointOrTheNearest) {
  using Screen = RingPlatform::Screen;
  const QList<Screen> screens{{QRectF(0, 0, 1000, 800), QRectF(0, 30, 1000, 770)},
                              {QRectF(1000, 0, 1000, 800), QRectF(1000, 0, 1000, 800)},
                              {QRectF(0, 900, 1000, 800), QRectF(0, 900, 1000, 800)}};
  // 1000.5 lies half a point inside the second frame yet goes to the first, so just past a shared
  // edge the earlier screen wins. In the gap between 800 and 900, y 850 is 50 from both screens
  // and again the earlier one wins, while 870 is 70 from the first and 30 from the third.
  const struct {
    QPointF point;
    int expected;
  } cases[] = {{{10, 10}, 0},   {{1500, 10}, 1}, {{1000.5, 10}, 0}, {{2100, 100}, 1},
               {{500, 850}, 0}, {{500, 870}, 2}, {{-50, 400}, 0}};
  for (const auto& c : cases) {
    const auto screen = RingController::screen(c.point, screens);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->frame, screens[c.expected].frame) << c.point.x() << "," << c.point.y();
  }
  EXPECT_FALSE(RingController::screen({0, 0}, {}));
}

}  // namespace
}  // namespace velnora
