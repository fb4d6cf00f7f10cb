/*
 * Sends hand-made Qt drag events to a plain window carrying a RingDropDelegate and checks which
 * way a drag goes: into the ring, or to the window as a plain drop. The ring, its settings and its
 * clock come from RingOnScreen; the delegate's callbacks fill `plain` and `targeted`, and `held`
 * stands in for the keyboard. A drag has to begin with an accepted enter(), because QApplication
 * passes later moves and drops to the widget that accepted the enter.
 */
#include "ring/ui/ring_drop_delegate.hpp"

#include <gtest/gtest.h>

#include <QCursor>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <filesystem>

#include "ring_ui_fixture.hpp"

namespace velnora {
namespace {

class RingDropDelegateTest : public ::testing::Test {
 protected:
  RingDropDelegateTest() {
    // Shoot is a real directory while a.jpg is never created, so the folder alone can be found on
    // disk and gain a slash.
    std::filesystem::create_directory(ring.dir.path() / "Shoot");
    folder = QUrl::fromLocalFile(QString::fromStdString((ring.dir.path() / "Shoot").string()));
    photo = QUrl::fromLocalFile(QString::fromStdString((ring.dir.path() / "a.jpg").string()));
    files.setUrls({folder, photo});
    window.resize(400, 300);
    delegate = new RingDropDelegate(
        window, *ring.controller, [this](const QList<QUrl>& urls) { plain << urls; },
        [this](bool on) { targeted << on; });
    delegate->setModifiers([this] { return held; });
    // The ring opens at the pointer, not at the event's position: 700 - 136 = 564 and 450 - 136 =
    // 314 give the corner tested below.
    QCursor::setPos(700, 450);
  }
  bool enter(const QMimeData& mime) {
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(&window, &event);
    // Qt creates drag events ignored, so true means the delegate accepted this one.
    return event.isAccepted();
  }
  void move() {
    QDragMoveEvent event(QPoint(20, 20), Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(&window, &event);
  }
  bool drop() {
    QDropEvent event(QPointF(20, 20), Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(&window, &event);
    return event.isAccepted();
  }

  testing::RingOnScreen ring{4};
  QWidget window;
  RingDropDelegate* delegate = nullptr;
  QMimeData files;
  QUrl folder, photo;
  std::uint32_t held = RingSettings::optionFlag;
  QList<QList<QUrl>> plain;
  QList<bool> targeted;
};

TEST_F(RingDropDelegateTest, HeldModifierOpensTheRingAtThePointerOnce) {
  ASSERT_TRUE(enter(files));
  EXPECT_TRUE(ring.controller->isPresented());
  EXPECT_EQ(ring.panel()->geometry(), QRect(564, 314, 272, 272));
  EXPECT_EQ(targeted, QList<bool>{true});
  ring.actions.clear();  // a second opening would now be refused and remembered
  move();
  EXPECT_TRUE(ring.controller->isPresented());
}

TEST_F(RingDropDelegateTest, PressingTheModifierMidDragOpensAtTheNextMovement) {
  held = RingSettings::shiftFlag;
  // Shift alone does not open the ring, yet the drag is accepted, so later movements still arrive.
  ASSERT_TRUE(enter(files));
  move();
  EXPECT_FALSE(ring.controller->isPresented());
  held = RingSettings::optionFlag | RingSettings::shiftFlag;
  move();
  EXPECT_TRUE(ring.controller->isPresented());
}

TEST_F(RingDropDelegateTest, PlainDropsGiveTheFilesInOrderWithFolderSlashes) {
  ring.settings.setEnabled(false);
  ASSERT_TRUE(enter(files));
  EXPECT_FALSE(ring.controller->isPresented());
  EXPECT_TRUE(drop());
  ASSERT_EQ(plain.size(), 1);
  EXPECT_EQ(plain[0], (QList<QUrl>{QUrl(folder.toString() + "/"), photo}));
  EXPECT_EQ(targeted, (QList<bool>{true, false}));
}

TEST_F(RingDropDelegateTest, AfterLeavingTheRingTheSameDragIsAPlainDrop) {
  ASSERT_TRUE(enter(files));
  ASSERT_TRUE(ring.controller->isPresented());
  // The ring ends at 112 plus its band of 24, that is 136 from the centre, so 140 is just past it.
  ring.controller->track(QPointF(0, 140));  // beyond the ring
  EXPECT_FALSE(ring.controller->isPresented());
  // Option is still held here; the ring stays shut because this drag has already left it.
  move();
  EXPECT_FALSE(ring.controller->isPresented());
  EXPECT_TRUE(drop());
  EXPECT_EQ(plain.size(), 1);
  EXPECT_TRUE(ring.performed.isEmpty());
}

TEST_F(RingDropDelegateTest, ADropOnTheWindowUnderAShownRingIsTheRingsAndPerformsNothing) {
  ASSERT_TRUE(enter(files));
  ASSERT_TRUE(ring.controller->isPresented());
  EXPECT_FALSE(drop());
  EXPECT_FALSE(ring.controller->isPresented());
  EXPECT_TRUE(plain.isEmpty());
  // Performing is deferred to the scheduler, so an action still waiting there would show up only
  // after this step.
  ring.scheduler.advance(1);
  EXPECT_TRUE(ring.performed.isEmpty());
}

TEST_F(RingDropDelegateTest, DragsWithoutLocalFilesAreNotAccepted) {
  QMimeData text;
  text.setText("hello");
  EXPECT_FALSE(enter(text));
  QMimeData web;
  web.setUrls({QUrl("https://example.com/a.jpg")});
  EXPECT_FALSE(enter(web));
  EXPECT_FALSE(ring.controller->isPresented());
  // A refused enter must not mark the window as a target either.
  EXPECT_TRUE(targeted.isEmpty());
}

}  // namespace
}  // namespace velnora
