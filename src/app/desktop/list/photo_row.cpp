/*
 * Supplies what a photo's row shows, apart from the picture: its texts, the places of its parts
 * and its small symbols. The symbols are drawn with painter calls in proportion to the box they
 * get, so they fit any size and can also be made into pixmaps. `StatusBadge::of` and
 * `PhotoRowText::of` translate a record into plain values, and `PhotoRowLayout::of` divides a
 * row's rectangle, so painting and tooltips can work from the same results.
 */
#include "app/desktop/list/photo_row.hpp"

#include <QApplication>
#include <QPainterPath>
#include <QPalette>
#include <cmath>

namespace tavimond::desktop {
namespace {

// Read from the palette on each call, so a change of theme shows the next time a badge is made.
QColor secondary() { return QApplication::palette().color(QPalette::PlaceholderText); }
QColor accent() { return QApplication::palette().color(QPalette::Highlight); }

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

StatusBadge StatusBadge::of(PhotoRecord::Status status) {
  using S = PhotoRecord::Status;
  // Has no default label, so compilers can warn when a status is added but not handled; a failed
  // status leaves the switch for the return below.
  switch (status) {
    case S::new_: return {Symbol::circle, secondary(), "Not described"};
    case S::fromFile: return {Symbol::document, secondary(), "The file's own title and keywords"};
    case S::described: return {Symbol::sparkles, accent(), "Described, not saved"};
    case S::edited: return {Symbol::pencil, kOrange, "Edited, not saved"};
    case S::saved: return {Symbol::checkmark, kGreen, "Saved to file"};
    case S::failed: break;
  }
  return {Symbol::warning, kRed, "Failed"};
}

void StatusBadge::paint(QPainter& painter, const QRectF& box) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The largest square that fits, less 1 px on each side: a 16 x 16 box gives a side of 14.
  const qreal side = std::min(box.width(), box.height()) - 2;
  const QRectF r(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  QPen pen(color, 1.5);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  switch (symbol) {
    case Symbol::circle: painter.drawEllipse(r.adjusted(1, 1, -1, -1)); break;
    case Symbol::document: {
      const QRectF page = r.adjusted(side * 0.2, 0.5, -side * 0.2, -0.5);
      painter.drawRoundedRect(page, 1.5, 1.5);
      // Three text lines at a quarter, a half and three quarters of the page's height.
      for (int line = 1; line <= 3; ++line) {
        const qreal y = page.top() + page.height() * line / 4.0;
        painter.drawLine(QPointF(page.left() + 2.5, y), QPointF(page.right() - 2.5, y));
      }
      break;
    }
    case Symbol::sparkles: {
      QPainterPath star;
      const QPointF c = r.center();
      const qreal big = side / 2, small = side / 8;
      // Eight corners 45 degrees apart, starting at the top because y grows downwards. Even ones
      // lie at half the side and odd ones at an eighth, which makes a star with four points.
      for (int i = 0; i < 8; ++i) {
        const qreal radius = i % 2 ? small : big;
        const qreal angle = M_PI / 4 * i - M_PI / 2;
        const QPointF p(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
        i ? star.lineTo(p) : star.moveTo(p);
      }
      star.closeSubpath();
      painter.fillPath(star, color);
      break;
    }
    case Symbol::pencil:
    case Symbol::checkmark: {
      // Both symbols are a filled disc with a white stroke on it: a tick, or a plain diagonal for
      // the pencil.
      painter.setBrush(color);
      painter.setPen(Qt::NoPen);
      painter.drawEllipse(r);
      painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      if (symbol == Symbol::checkmark) {
        painter.drawPolyline(QPolygonF({QPointF(r.left() + side * 0.28, r.top() + side * 0.52),
                                        QPointF(r.left() + side * 0.44, r.top() + side * 0.68),
                                        QPointF(r.left() + side * 0.72, r.top() + side * 0.34)}));
      } else {
        painter.drawLine(QPointF(r.left() + side * 0.3, r.bottom() - side * 0.3),
                         QPointF(r.right() - side * 0.3, r.top() + side * 0.3));
      }
      break;
    }
    case Symbol::warning:
      // Restored here because this case returns early and skips the call at the end. The full
      // `box` is passed on, not `r`, since the function takes off the margin itself.
      painter.restore();
      paintWarningSymbol(painter, box, color);
      return;
    case Symbol::person:
      painter.drawRoundedRect(r.adjusted(0.5, 1.5, -0.5, -1.5), 2, 2);
      painter.drawEllipse(QPointF(r.center().x(), r.top() + side * 0.42), side * 0.13, side * 0.13);
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so this
      // is the upper half of the ellipse.
      painter.drawArc(QRectF(r.center().x() - side * 0.25, r.top() + side * 0.62, side * 0.5, side * 0.4), 0,
                      180 * 16);
      break;
    case Symbol::squares:
      painter.drawRoundedRect(QRectF(r.left() + 1, r.top() + side * 0.3, side * 0.6, side * 0.6), 1.5, 1.5);
      painter.drawRoundedRect(QRectF(r.left() + side * 0.35, r.top() + 1, side * 0.6, side * 0.6), 1.5, 1.5);
      break;
    case Symbol::mappin:
      painter.drawEllipse(QPointF(r.center().x(), r.top() + side * 0.3), side * 0.2, side * 0.2);
      painter.drawLine(QPointF(r.center().x(), r.top() + side * 0.5),
                       QPointF(r.center().x(), r.bottom() - 1));
      break;
  }
  painter.restore();
}

QPixmap symbolPixmap(StatusBadge::Symbol symbol, const QColor& color, int side) {
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  // `side` is in logical pixels: 16 at a ratio of 2 allocates 32 x 32.
  QPixmap pixmap(QSize(side, side) * ratio);
  // Set before the painter is created, so that drawing into 0 to `side` fills the larger pixmap.
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's content is undefined until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  StatusBadge{symbol, color, {}}.paint(painter, QRectF(0, 0, side, side));
  return pixmap;
}

void paintWarningSymbol(QPainter& painter, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = std::min(box.width(), box.height()) - 2;
  const QRectF r(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  QPainterPath triangle;
  triangle.moveTo(r.center().x(), r.top());
  triangle.lineTo(r.right(), r.bottom());
  triangle.lineTo(r.left(), r.bottom());
  triangle.closeSubpath();
  painter.fillPath(triangle, color);
  // The round cap also shapes the single point drawn below into a dot.
  painter.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(r.center().x(), r.top() + side * 0.35),
                   QPointF(r.center().x(), r.top() + side * 0.65));
  painter.drawPoint(QPointF(r.center().x(), r.top() + side * 0.82));
  painter.restore();
}

PhotoRowText PhotoRowText::of(const PhotoRecord& record) {
  PhotoRowText text;
  const QString file = qt(record.filename());
  // Without a title the file name takes its place, and the subtitle then begins with the same
  // name.
  text.title = record.title.empty() ? file : qt(record.title);
  text.subtitle = file;
  if (!record.keywords.empty())
    text.subtitle += QString::fromUtf8("  \u00b7  ") + QString::number(record.keywords.size()) + " keywords";
  // Without a report `findings` is not set here, so a photo still being checked gets no count of
  // its own.
  if (record.checks)
    text.findings =
        static_cast<int>(record.checks->findings(record.info.pixelWidth, record.info.pixelHeight).size());
  return text;
}

// Gives "1 thing a reviewer may flag" but "3 things a reviewer may flag".
QString PhotoRowText::findingsHelp(int findings) {
  return QString::number(findings) + (findings == 1 ? " thing" : " things") + " a reviewer may flag";
}

// Puts into words what the row otherwise shows only as symbols: the warning and the status badge.
QString PhotoRowText::accessibleText(PhotoRecord::Status status) const {
  QString result = title + ", " + subtitle;
  if (findings > 0) result += ", " + QString::number(findings) + " check warnings";
  return result + ", " + StatusBadge::of(status).text;
}

// Works inwards from both ends and leaves the text the rest. `QRect::right` is the last pixel
// inside, hence the + 1 and - 15. A row 240 wide from x = 0 has the thumbnail at 6 to 61, the
// badge at 218 to 233, the warning at 192 to 207 and the text from 72, 116 wide.
PhotoRowLayout PhotoRowLayout::of(const QRect& row) {
  PhotoRowLayout layout;
  const QRect inner = row.adjusted(6, 2, -6, -2);
  const int middle = inner.center().y();
  layout.thumbnail = QRect(inner.left(), middle - 21, 56, 42);
  layout.badge = QRect(inner.right() - 15, middle - 8, 16, 16);
  // Reserved whether or not there are findings, so the text keeps its width when a report arrives.
  layout.warning = QRect(layout.badge.left() - 10 - 16, middle - 8, 16, 16);
  const int textLeft = layout.thumbnail.right() + 1 + 10;
  layout.text = QRect(textLeft, inner.top(), layout.warning.left() - 4 - textLeft, inner.height());
  return layout;
}

}  // namespace tavimond::desktop
