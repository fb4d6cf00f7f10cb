// The desktop windows' tests: one QApplication (the offscreen platform unless the test run names
// another, as the X11 tests do) in a temporary home, in the program's Fusion style and one fixed font,
// so that what the windows show (and the screenshots of TAVIMOND_SHOTS) does not depend on the machine.
// The offscreen screen is a small laptop's, 1024×700: every window has to fit it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temporary_home.hpp"

int main(int argc, char** argv) {
  const tavimond::testing::TemporaryHome home;
  if (!home.ready()) return 2;
  const std::string screens = std::string(std::getenv("HOME")) + "/offscreen-screens.json";
  std::ofstream(screens) << R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1024, "height": 700,
                                             "logicalDpi": 96}]})";
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 0);
  QApplication application(argc, argv);
  QApplication::setStyle("Fusion");
  QFont font("DejaVu Sans");
  font.setPointSize(10);
  QApplication::setFont(font);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
