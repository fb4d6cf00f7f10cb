// Every test program but the desktop windows' starts here, in a temporary home (temporary_home.hpp).
#include <gtest/gtest.h>

#include "temporary_home.hpp"

int main(int argc, char** argv) {
  const tavimond::testing::TemporaryHome home;
  if (!home.ready()) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
