#include "ring/ui/ring_segment.hpp"

#include <cmath>
#include <numbers>

namespace velnora {

QPainterPath RingSegment::path(const QRectF& rect) const {
  const QPointF c = rect.center();
  const double a1 = (endDegrees - 90) * std::numbers::pi / 180;
  const double sweep = endDegrees - startDegrees;
  const QRectF outerBox(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer);
  const QRectF innerBox(c.x() - inner, c.y() - inner, 2 * inner, 2 * inner);
  // Qt's arcs count degrees counter-clockwise from three o'clock; ours run clockwise from the top.
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  path.arcMoveTo(outerBox, -(startDegrees - 90));
  path.arcTo(outerBox, -(startDegrees - 90), -sweep);
  path.lineTo(c.x() + inner * std::cos(a1), c.y() + inner * std::sin(a1));
  path.arcTo(innerBox, -(endDegrees - 90), sweep);
  path.closeSubpath();
  return path;
}

}  // namespace velnora
