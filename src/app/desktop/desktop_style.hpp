#pragma once

// The look shared by the windows: "secondary" texts in the palette's placeholder-text colour, and the
// font sizes named after the platform's text styles (points are logical pixels).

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

// The font of `widget` at `points` logical pixels, optionally semibold.
inline void setFontSize(QWidget* widget, qreal points, bool semibold = false) {
  QFont font = widget->font();
  font.setPointSizeF(points);
  if (semibold) font.setWeight(QFont::DemiBold);
  widget->setFont(font);
}

// The text sizes of the windows.
inline constexpr qreal kCaptionPoints = 10;
inline constexpr qreal kCalloutPoints = 12;
inline constexpr qreal kTitle3Points = 15;

}  // namespace tavimond::desktop
