#pragma once

// Draws the ring from a `RingModel`: one sector per entry around an empty centre disc with a cancel mark,
// the highlighted sector in the accent colour, labels of symbol and title on the label circle. The
// widget is the panel's square (the geometry's diameter, in logical pixels). It opens with a 0.12 s
// ease-out scale (86 % to full) and fade when the model's shown flag turns on, or stands at full size
// at once under Reduce Motion. A tap lands by the sectors' shapes; each sector is an accessible button
// (selected when highlighted) whose press runs the entry. Symbols are SVGs named by the entry's
// `systemImage` (and "xmark" for the centre); an unknown name draws no symbol.

#include <QColor>
#include <QWidget>

#include <optional>

#include "ring/core/ring_model.hpp"
#include "ring/ui/ring_segment.hpp"

class QVariantAnimation;

namespace velnora {

// The user's accessibility settings that change the ring's drawing.
struct RingAppearance {
  bool reduceMotion = false;
  bool increasedContrast = false;

  // From the desktop's settings portal; both off when it cannot be asked.
  static RingAppearance fromDesktop();
};

class RingView : public QWidget {
  Q_OBJECT

 public:
  RingView(RingModel& model, bool drawsBackground, RingAppearance appearance, QWidget* parent = nullptr);

  RingModel& model() const { return model_; }
  const RingAppearance& appearance() const { return appearance_; }
  void setAppearance(RingAppearance appearance);

  // The sector of segment `index` among `count` (gaps of 1.5° each side from two entries on).
  RingSegment segment(int index, int count) const;
  // The title's width for a ring of `count` entries: the label circle's chord across one segment less
  // 10, kept within [48, 84].
  double labelWidth(int count) const;
  // The segment whose sector holds `point` (widget coordinates), or none.
  std::optional<int> segmentAt(QPointF point) const;
  // The opening's progress: 0 hidden, 1 fully shown (scale and opacity follow it).
  double openness() const;

  // Colours, from the widget's palette.
  QColor accentColour() const;
  QColor primaryColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void paintSegment(QPainter& painter, int index, int count);
  void paintCentre(QPainter& painter);

  RingModel& model_;
  bool drawsBackground_;
  RingAppearance appearance_;
  QVariantAnimation* opening_;
  double progress_ = 0;
};

}  // namespace velnora
