#pragma once

// The look shared by the windows: "secondary" texts in the palette's placeholder-text colour, and the
// font sizes of the text styles, relative to the application's font.

#include <QFont>
#include <QLabel>
#include <QPalette>

namespace tavimond::desktop {

// Marks the label secondary: the placeholder-text colour of its palette.
inline void makeSecondary(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  palette.setColor(QPalette::ButtonText, palette.color(QPalette::PlaceholderText));
  widget->setPalette(palette);
}

// The font of `widget` scaled from the application's font by `scale`, optionally semibold.
inline void setFontSize(QWidget* widget, qreal scale, bool semibold = false) {
  QFont font = widget->font();
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * scale);
  if (semibold) font.setWeight(QFont::DemiBold);
  widget->setFont(font);
}

// The text styles of the windows, relative to the body text (the application's font).
inline constexpr qreal kCaptionPoints = 10.0 / 13.0;
inline constexpr qreal kCalloutPoints = 12.0 / 13.0;
inline constexpr qreal kTitle3Points = 15.0 / 13.0;
inline constexpr qreal kLargeControlPoints = 1.1;

}  // namespace tavimond::desktop
