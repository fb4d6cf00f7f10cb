#pragma once

// The size of the pointer ring and all of its arithmetic. Points are offsets from the ring centre in
// points, x to the right and y UP (a y-down caller converts first); angles are radians, 0 straight up,
// growing clockwise. With n segments each spans 2π/n; segment i is centred on i·2π/n and a boundary
// belongs to the segment clockwise from it. A plain value; nothing here allocates.

#include <QPointF>
#include <QRectF>

#include <optional>

namespace velnora {

struct RingGeometry {
  static constexpr int maxSegments = 8;

  double innerRadius = 0;  // nearer the centre selects nothing
  double outerRadius = 0;  // the drawn ring and the panel's backdrop
  double margin = 0;       // a band outside the ring that still hits, kept around it by the panel

  // The side of the square ring panel: 2 × (outerRadius + margin).
  double diameter() const { return 2 * (outerRadius + margin); }

  // The segment under `point`: hits from innerRadius to outerRadius + margin, both inclusive. None for
  // count ≤ 0 or a point that is not finite.
  std::optional<int> segment(QPointF point, int count) const;
  // The centre angle of segment `index` among `count` (a count of 1 or less counts as 1).
  static double midAngle(int index, int count);
  // Where the segment's symbol and title are centred: on the circle halfway between the radii.
  QPointF labelPoint(int index, int count) const;
  // The ring centre nearest `desired` that keeps the whole panel inside `bounds` (both in one screen
  // coordinate system); on an axis narrower than the panel, the middle of `bounds`. Each axis alone, so
  // y-down rectangles need no conversion.
  QPointF centre(QPointF desired, const QRectF& bounds) const;
  // The next highlight for an arrow key: none for count ≤ 0; from none, 0 clockwise or count − 1.
  static std::optional<int> step(std::optional<int> from, bool clockwise, int count);

  bool operator==(const RingGeometry&) const = default;
};

}  // namespace velnora
