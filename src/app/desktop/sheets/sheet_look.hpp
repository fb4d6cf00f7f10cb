#pragma once

// The look of the sheets and the settings window: secondary texts in the palette's placeholder-text
// colour, the caption and title text sizes relative to the application's font, orange warnings, red
// errors and green confirmations, and labels that wrap at their full height.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace tavimond::desktop::look {

inline constexpr qreal kCaption = 10.0 / 13.0;
inline constexpr qreal kHeadline = 1.0;
inline constexpr qreal kTitle2 = 17.0 / 13.0;

inline const QColor kRed{0xd7, 0x26, 0x1e};
inline const QColor kOrange{0xc9, 0x6a, 0x00};
inline const QColor kGreen{0x2e, 0x8b, 0x3a};

inline void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  widget->setPalette(palette);
}

inline void makeSecondary(QWidget* widget) {
  setTextColor(widget, widget->palette().color(QPalette::PlaceholderText));
}

inline void setFontScale(QWidget* widget, qreal scale, bool semibold = false) {
  QFont font = widget->font();
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * scale);
  if (semibold) font.setWeight(QFont::DemiBold);
  widget->setFont(font);
}

// A plain-text label that wraps onto as many lines as it needs.
inline QLabel* wrapping(const QString& text, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// Gives a window of fixed `width` the height its content needs at that width (wrapped texts at their
// full height); called after the content changed.
inline void fitHeight(QWidget* window, int width) {
  QLayout* layout = window->layout();
  layout->activate();
  const int height =
      layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height();
  window->setFixedSize(width, height);
}

}  // namespace tavimond::desktop::look
