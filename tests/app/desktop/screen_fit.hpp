#pragma once

// Checks that windows fit their screen (the tests' 1024×700 one) and that key controls show whole:
// not cut by a pane, a scroll area or the window's edge.

#include <gtest/gtest.h>

#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <string>

namespace tavimond::desktop::test {

// The window's frame lies within the free area of its screen.
inline void expectFitsScreen(const QWidget* window, const std::string& what) {
  const QRect room = window->screen()->availableGeometry();
  const QRect frame = window->frameGeometry();
  EXPECT_LE(frame.width(), room.width()) << what;
  EXPECT_LE(frame.height(), room.height()) << what;
  EXPECT_TRUE(room.contains(frame)) << what << ": frame at " << frame.x() << "," << frame.y() << " "
                                    << frame.width() << "x" << frame.height();
}

// `control` is shown inside `window` and nothing cuts it.
inline void expectWhole(const QWidget* control, const QWidget* window, const std::string& what) {
  ASSERT_NE(control, nullptr) << what;
  EXPECT_TRUE(control->isVisible()) << what;
  EXPECT_EQ(control->visibleRegion().boundingRect(), control->rect()) << what;
  const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
  EXPECT_TRUE(window->rect().contains(inWindow)) << what;
}

}  // namespace tavimond::desktop::test
