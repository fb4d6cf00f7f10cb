// The ring's on-screen tests: one QApplication (the offscreen platform unless the run names another, as
// the X11 tests do) in a temporary home.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "support/temporary_home.hpp"

int main(int argc, char** argv) {
  const tavimond::testing::TemporaryHome home;
  if (!home.ready()) return 2;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
