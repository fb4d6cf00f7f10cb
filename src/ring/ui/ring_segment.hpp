#pragma once

// One annular sector of the ring: from `startDegrees` to `endDegrees` (0 straight up, growing clockwise)
// between the radii `inner` and `outer`. The path is one closed outline around the middle of a
// rectangle in y-down widget coordinates; the rectangle gives only the centre. Its odd-even fill makes
// a full turn (a single entry) a closed ring around an empty centre.

#include <QPainterPath>
#include <QRectF>

namespace velnora {

struct RingSegment {
  double startDegrees = 0;
  double endDegrees = 0;
  double inner = 0;
  double outer = 0;

  QPainterPath path(const QRectF& rect) const;
};

}  // namespace velnora
