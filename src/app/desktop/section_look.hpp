#pragma once

// The look of the settings sections: secondary texts in the palette's placeholder-text colour, the
// caption and headline text styles relative to the application's font.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace tavimond::desktop::sectionLook {

inline constexpr qreal kCaptionScale = 10.0 / 13.0;

inline QColor secondaryColor(const QWidget* widget) {
  return widget->palette().color(QPalette::PlaceholderText);
}

// The widget's text in `color`.
inline void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

inline void makeSecondary(QWidget* widget) { setTextColor(widget, secondaryColor(widget)); }

// `font` scaled by `scale`, optionally semibold.
inline QFont scaled(QFont font, qreal scale, bool semibold = false) {
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * scale);
  if (semibold) font.setWeight(QFont::DemiBold);
  return font;
}

inline void makeCaption(QWidget* widget) { widget->setFont(scaled(widget->font(), kCaptionScale)); }
inline void makeHeadline(QWidget* widget) { widget->setFont(scaled(widget->font(), 1.0, true)); }

}  // namespace tavimond::desktop::sectionLook
