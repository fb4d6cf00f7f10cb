/*
 * Checks the pure arithmetic of the ring on fixed numbers: which segment a point falls in, where
 * labels and the centre go, and how the highlight steps round. Offsets are taken from the centre,
 * with segment 0 in the middle of the positive y axis and the numbers rising towards positive x.
 */
#include "ring/core/ring_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace velnora {
namespace {

const RingGeometry kRing{34, 112, 24};

// Both radii are inclusive, from 34 to 112 + 24 = 136. A point on the line between two segments
// belongs to the one that starts there: with four segments (50, 50) is 1 and (-50, 50) is 0. No
// entries, a negative count or a coordinate that is not finite give no segment.
TEST(RingGeometry, SegmentsAndBoundaries) {
  EXPECT_EQ(kRing.diameter(), 272);
  const struct {
    QPointF point;
    int count;
    std::optional<int> expected;
  } cases[] = {
      {{0, 50}, 4, 0},
      {{50, 0}, 4, 1},
      {{0, -50}, 4, 2},
      {{-50, 0}, 4, 3},
      {{50, 50}, 4, 1},
      {{-50, 50}, 4, 0},
      {{50, 0}, 8, 2},
      {{0, -50}, 8, 4},
      {{-50, 50}, 8, 7},
      {{0, 34}, 4, 0},
      {{0, 33.99}, 4, {}},
      {{0, 136}, 4, 0},
      {{0, 136.01}, 4, {}},
      {{-60, -60}, 1, 0},
      {{0, 50}, 0, {}},
      {{0, 50}, -3, {}},
      {{std::numeric_limits<double>::quiet_NaN(), 50}, 4, {}},
      {{std::numeric_limits<double>::infinity(), 0}, 4, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kRing.segment(c.point, c.count), c.expected)
        << c.point.x() << "," << c.point.y() << " of " << c.count;
  }
}

TEST(RingGeometry, AnglesLabelsCentresAndSteps) {
  EXPECT_NEAR(kRing.labelPoint(0, 8).x(), 0, 1e-9);
  EXPECT_NEAR(kRing.labelPoint(0, 8).y(), 73, 1e-9);
  EXPECT_NEAR(kRing.labelPoint(2, 8).x(), 73, 1e-9);
  EXPECT_NEAR(kRing.labelPoint(2, 8).y(), 0, 1e-9);
  // A count of 0 is treated as 1, so there is no division by zero and index 3 is three full turns.
  EXPECT_DOUBLE_EQ(RingGeometry::midAngle(3, 0), 3 * 6.283185307179586);

  const QRectF screen(0, 0, 1440, 900);
  EXPECT_EQ(kRing.centre({10, 10}, screen), QPointF(136, 136));
  EXPECT_EQ(kRing.centre({700, 450}, screen), QPointF(700, 450));
  EXPECT_EQ(kRing.centre({1435, 895}, screen), QPointF(1304, 764));
  // A screen 200 wide cannot hold a ring of 272, so the centre goes to the middle, 100 + 200 / 2 =
  // 200, wherever the pointer is.
  EXPECT_EQ(kRing.centre({5, 400}, QRectF(100, 0, 200, 900)).x(), 200);
  EXPECT_EQ(kRing.centre({900, 400}, QRectF(100, 0, 200, 900)).x(), 200);

  EXPECT_EQ(RingGeometry::step(std::nullopt, true, 5), 0);
  EXPECT_EQ(RingGeometry::step(std::nullopt, false, 5), 4);
  EXPECT_EQ(RingGeometry::step(4, true, 5), 0);
  EXPECT_EQ(RingGeometry::step(0, false, 5), 4);
  EXPECT_EQ(RingGeometry::step(2, true, 0), std::nullopt);
}

}  // namespace
}  // namespace velnora
