/*
 * Drives the ring's real panel with synthetic drag, key and mouse events and checks its window
 * flags, its answers to the drag source and what gets performed. Points are given from the ring
 * centre with y up, and the helpers turn them into positions in the 272 pixel square, whose middle
 * is (136, 136). A test first presents the ring through the controller, then enters the hosting
 * view, and only then moves or drops, since Qt delivers those to the widget that accepted the
 * enter. Performing waits on the virtual scheduler, so a test advances it before looking at
 * `performed`.
 */
#include "ring/ui/ring_panel.hpp"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>

#include "ring_ui_fixture.hpp"

namespace velnora {
namespace {

// The paths are numbered from 0 and need not exist, so two calls give equal lists and photos(2) is
// the start of photos(5).
QList<QUrl> photos(int count) {
  QList<QUrl> urls;
  for (int i = 0; i < count; ++i) urls << QUrl::fromLocalFile(QStringLiteral("/tmp/p%1.jpg").arg(i));
  return urls;
}

void enter(RingHostingView& view, const QMimeData& mime) {
  // Enters at the exact middle, which lies in the centre disc and so on no segment.
  QDragEnterEvent event(QPoint(136, 136), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(&view, &event);
}

// Sends one drag movement over the hosting view at a point from the ring centre (y up); answers the
// operation offered, or IgnoreAction when refused.
Qt::DropAction moveOver(RingHostingView& view, QPointF fromCentre, Qt::DropActions allowed,
                        const QMimeData& mime) {
  // Widget y grows downwards, hence the minus: {0, 50} becomes (136, 86), above the centre, and
  // {50, 0} becomes (186, 136), to its right.
  const QPointF at(136 + fromCentre.x(), 136 - fromCentre.y());
  QDragMoveEvent move(at.toPoint(), allowed, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(&view, &move);
  // The drop action means something only on an accepted event; a refused one may still carry the
  // default Qt gave it.
  return move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
}

bool dropOn(RingHostingView& view, QPointF fromCentre, Qt::DropActions allowed, const QMimeData& mime) {
  // A drop ends Qt's record of the current target, so another drag needs enter() again.
  QDropEvent drop(QPointF(136 + fromCentre.x(), 136 - fromCentre.y()), allowed, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(&view, &drop);
  return drop.isAccepted();
}

TEST(RingPanel, FloatsOverEverythingWithoutFocusAtTheRingCentre) {
  testing::RingOnScreen ring(4);
  ASSERT_TRUE(ring.controller->presentForDrag(QPointF(700, 450), photos(2)));
  RingPanel* panel = ring.panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  // The 272 side is twice 112 + 24, and the corner is the given centre less 136 on both axes.
  EXPECT_EQ(panel->geometry(), QRect(564, 314, 272, 272));
  const auto flags = panel->windowFlags();
  for (const auto flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
                          Qt::X11BypassWindowManagerHint}) {
    EXPECT_TRUE(flags.testFlag(flag)) << flag;
  }
  EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(panel->accessibleName(), "Add to Batch, Add and Describe, Learn Keywords, Import Buyer Searches")
      << "the announcement, posted as an alert of the panel";
  // Unlike leaving the ring, dismiss() does not bar the drag, so the same one may present again
  // below.
  ring.controller->dismiss();
  EXPECT_FALSE(panel->isVisible());
  ASSERT_TRUE(ring.controller->presentForDrag(QPointF(10, 10), photos(2)));
  EXPECT_EQ(ring.panel(), panel) << "made once";
  // Centred on (10, 10) the corner would be at (-126, -126); the panel is moved back onto the
  // screen.
  EXPECT_EQ(panel->pos(), QPoint(0, 0));
}

TEST(RingPanel, DragMovementsOfferCopyThenLinkOverSegmentsOnly) {
  testing::RingOnScreen ring(4);
  QMimeData files;
  files.setUrls(photos(2));
  ASSERT_TRUE(ring.controller->presentForDrag(QPointF(700, 450), photos(2)));
  auto& view = ring.panel()->hosting();
  QDragEnterEvent enter(QPoint(136, 136), Qt::CopyAction | Qt::LinkAction, &files, Qt::LeftButton, {});
  QApplication::sendEvent(&view, &enter);
  EXPECT_TRUE(enter.isAccepted());
  const struct {
    QPointF point;
    Qt::DropActions allowed;
    Qt::DropAction expected;
  } cases[] = {
      {{0, 10}, Qt::CopyAction | Qt::LinkAction, Qt::IgnoreAction},  // the centre disc
      {{0, 50}, Qt::CopyAction | Qt::LinkAction, Qt::CopyAction},
      {{50, 0}, Qt::LinkAction | Qt::MoveAction, Qt::LinkAction},
      {{0, -50}, Qt::MoveAction, Qt::IgnoreAction},
  };
  // The order of the cases matters: the last one leaves segment 2 highlighted for the check that
  // follows. In the third, copy is not allowed by the source, so link is offered instead.
  for (const auto& c : cases) EXPECT_EQ(moveOver(view, c.point, c.allowed, files), c.expected) << c.point.x();
  EXPECT_EQ(ring.controller->highlightedIndex(), 2) << "a move-only source still highlights";
  // A corner of the square is beyond the ring: it closes and this drag is remembered.
  EXPECT_EQ(moveOver(view, {130, 130}, Qt::CopyAction, files), Qt::IgnoreAction);
  // {130, 130} is about 184 from the centre, past the limit of 136, although it is still inside
  // the square window.
  EXPECT_FALSE(ring.controller->isPresented());
  EXPECT_FALSE(ring.panel()->isVisible());
  // The fake platform still reports the same drag, so it is refused.
  EXPECT_FALSE(ring.controller->presentForDrag(QPointF(700, 450), photos(2)));
}

TEST(RingPanel, ADropOnASegmentPerformsOnceAfterThePanelIsGone) {
  testing::RingOnScreen ring(4);
  QMimeData files;
  files.setUrls(photos(2) << QUrl("https://example.com/x.jpg"));
  // Presented with five photos but dropped with two and a web address: the list handed to the
  // action must come from the drop itself, with the web address left out.
  ASSERT_TRUE(ring.controller->presentForDrag(QPointF(700, 450), photos(5)));
  auto& view = ring.panel()->hosting();
  enter(view, files);
  ASSERT_EQ(moveOver(view, {60, 0}, Qt::CopyAction, files), Qt::CopyAction);
  EXPECT_TRUE(dropOn(view, {60, 0}, Qt::CopyAction, files));
  EXPECT_FALSE(ring.panel()->isVisible());
  // The action must not run inside the drop event; it waits in the scheduler while the panel is
  // already hidden.
  EXPECT_TRUE(ring.performed.isEmpty());
  ring.scheduler.advance(1);
  EXPECT_EQ(ring.performed, QStringList{"Add and Describe"});
  EXPECT_EQ(ring.performedUrls, photos(2)) << "the dropped local files";
}

TEST(RingPanel, ADropOverTheCentreOrALeaveClosesWithoutPerforming) {
  testing::RingOnScreen ring(4);
  QMimeData files;
  files.setUrls(photos(1));
  ASSERT_TRUE(ring.controller->presentForDrag(QPointF(700, 450), photos(1)));
  auto& view = ring.panel()->hosting();
  enter(view, files);
  EXPECT_EQ(moveOver(view, {0, 5}, Qt::CopyAction, files), Qt::IgnoreAction);
  EXPECT_FALSE(dropOn(view, {0, 5}, Qt::CopyAction, files));
  EXPECT_FALSE(ring.controller->isPresented());

  // A different drag number makes the next presentation a new drag, whatever became of the first.
  ring.platform.drag = 2;
  ASSERT_TRUE(ring.controller->presentForDrag(QPointF(700, 450), photos(1)));
  enter(view, files);
  QDragLeaveEvent leave;
  QApplication::sendEvent(&view, &leave);
  EXPECT_FALSE(ring.controller->isPresented());
  // Gives any deferred action time to run, so that the empty list proves none was queued.
  ring.scheduler.advance(20);
  EXPECT_TRUE(ring.performed.isEmpty());
}

TEST(RingPanel, ChoiceModeTakesKeysAndClosesOnEscapeOrAClickElsewhere) {
  testing::RingOnScreen ring(5);
  ASSERT_TRUE(ring.controller->presentForChoice(QPointF(700, 450), photos(1)));
  RingPanel* panel = ring.panel();
  EXPECT_TRUE(panel->allowsKey());
  EXPECT_FALSE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, {});
  QApplication::sendEvent(panel, &right);
  // With no highlight yet, the right arrow starts at the first entry.
  EXPECT_EQ(ring.controller->highlightedIndex(), 0);
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, {}, QStringLiteral("a"));
  QApplication::sendEvent(panel, &letter);
  // Key events start out accepted, so false shows that the panel explicitly ignored the letter.
  EXPECT_FALSE(letter.isAccepted()) << "left to the default handling";
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, {});
  QApplication::sendEvent(panel, &escape);
  EXPECT_FALSE(ring.controller->isPresented());

  ASSERT_TRUE(ring.controller->presentForChoice(QPointF(700, 450), photos(1)));
  QWidget elsewhere;
  // The press goes to an unrelated widget and uses the right button: closing must depend neither
  // on the panel receiving the click nor on the left button.
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::RightButton,
                    {});
  QApplication::sendEvent(&elsewhere, &click);
  EXPECT_FALSE(ring.controller->isPresented());
  // Drags again take no focus.
  ASSERT_TRUE(ring.controller->presentForDrag(QPointF(700, 450), photos(1)));
  // The same panel serves both modes, so its flag has to be set again after a choice.
  EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

}  // namespace
}  // namespace velnora
