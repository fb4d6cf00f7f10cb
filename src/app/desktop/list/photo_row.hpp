#pragma once

// What a row of the photo list says about its record, and how it draws: the thumbnail, the title (or
// file name), "file  ·  N keywords", a warning when the checks found something, and the status badge.

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QString>

#include "core/records/photo_record.hpp"

namespace tavimond::desktop {

// The colours of warnings, errors and success.
inline const QColor kOrange(255, 149, 0);
inline const QColor kRed(255, 59, 48);
inline const QColor kGreen(52, 199, 89);

// The status badge: a symbol in a colour, its text as tooltip and accessibility label.
struct StatusBadge {
  enum class Symbol { circle, document, sparkles, pencil, checkmark, warning, person, squares, mappin };
  Symbol symbol;
  QColor color;
  QString text;

  static StatusBadge of(PhotoRecord::Status status);
  // Draws the symbol centred in `box`.
  void paint(QPainter& painter, const QRectF& box) const;
};

// The orange triangle shown when the checks found something.
void paintWarningSymbol(QPainter& painter, const QRectF& box, const QColor& color = kOrange);

// A symbol drawn for a label: `side` points square, in `color`.
QPixmap symbolPixmap(StatusBadge::Symbol symbol, const QColor& color, int side);

struct PhotoRowText {
  QString title;     // the title, else the file name
  QString subtitle;  // the file name, then "  ·  N keywords" when there are keywords
  int findings = 0;  // 0 when unchecked or nothing found

  static PhotoRowText of(const PhotoRecord& record);
  // "N things a reviewer may flag" ("1 thing ...").
  static QString findingsHelp(int findings);
  QString accessibleText(PhotoRecord::Status status) const;
};

// The row's geometry inside its rectangle: thumbnail 56 x 42, spacing 10, 2 above and below.
struct PhotoRowLayout {
  static constexpr int kThumbnailSide = 120;  // pixels asked of the cache
  static constexpr int kHeight = 46;
  QRect thumbnail;
  QRect text;
  QRect warning;
  QRect badge;

  static PhotoRowLayout of(const QRect& row);
};

}  // namespace tavimond::desktop
