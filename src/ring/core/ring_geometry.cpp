/*
 * Maps pointer offsets to segments, maps segments to angles and label points, and fits the panel
 * on a screen. Hit testing and labels share one convention: atan2 takes x before y, and labelPoint
 * uses sine for x and cosine for y. Nothing is kept between calls.
 */
#include "ring/core/ring_geometry.hpp"

#include <cmath>

namespace velnora {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// One axis of `centre`: the coordinate clamped into [lo + half, hi − half], or the middle when the
// range is narrower than the panel.
double clampAxis(double value, double lo, double hi, double half) {
  const double low = lo + half;
  const double high = hi - half;
  if (high < low) return (low + high) / 2;
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

std::optional<int> RingGeometry::segment(QPointF point, int count) const {
  if (count <= 0) return std::nullopt;
  const double d = std::hypot(point.x(), point.y());
  if (!(d >= innerRadius && d <= outerRadius + margin)) return std::nullopt;  // also NaN
  double angle = std::atan2(point.x(), point.y());
  if (angle < 0) angle += kTwoPi;
  const double span = kTwoPi / count;
  // Half a span is added because segment 0 straddles straight up. With 4 segments, 350° becomes
  // 395°, giving index 4, which the remainder wraps to 0.
  const double index = std::floor((angle + span / 2) / span);
  return static_cast<int>(index) % count;
}

double RingGeometry::midAngle(int index, int count) { return index * kTwoPi / (count <= 1 ? 1 : count); }

QPointF RingGeometry::labelPoint(int index, int count) const {
  const double m = midAngle(index, count);
  const double r = (innerRadius + outerRadius) / 2;
  return {r * std::sin(m), r * std::cos(m)};
}

QPointF RingGeometry::centre(QPointF desired, const QRectF& bounds) const {
  const double half = diameter() / 2;
  return {clampAxis(desired.x(), bounds.left(), bounds.right(), half),
          clampAxis(desired.y(), bounds.top(), bounds.bottom(), half)};
}

std::optional<int> RingGeometry::step(std::optional<int> from, bool clockwise, int count) {
  if (count <= 0) return std::nullopt;
  if (!from) return clockwise ? 0 : count - 1;
  // Adding count − 1 steps back without a negative remainder: from 0 of 4, 3 % 4 gives 3.
  return clockwise ? (*from + 1) % count : (*from + count - 1) % count;
}

}  // namespace velnora
