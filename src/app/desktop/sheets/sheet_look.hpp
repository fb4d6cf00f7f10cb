#pragma once

// The look of the sheets and the settings window: secondary texts in the palette's placeholder-text
// colour, the caption and title text sizes relative to the application's font, orange warnings, red
// errors and green confirmations, and labels that wrap at their full height.

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <algorithm>

#include "app/desktop/widgets/screen_room.hpp"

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

// Gives a window of fixed `width` the height its content needs at that width, as fitHeight does, but no
// more than fits on its screen: then `scroll`, which holds the content and is one item of the window's
// layout, scrolls, and the other items (the buttons) stay in view.
inline void fitHeightOnScreen(QWidget* window, QScrollArea* scroll, int width) {
  // Shown or hidden parts change the cached size hints of the widgets around them only when their
  // layouts run: mark every part changed and run the layouts first, or a list just closed still counts.
  for (QWidget* part : scroll->widget()->findChildren<QWidget*>()) part->updateGeometry();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QLayout* outer = window->layout();
  const QMargins margins = outer->contentsMargins();
  QLayout* inner = scroll->widget()->layout();
  inner->activate();
  const int innerWidth = width - margins.left() - margins.right();
  const int needed =
      inner->hasHeightForWidth() ? inner->totalHeightForWidth(innerWidth) : inner->sizeHint().height();
  int rest = margins.top() + margins.bottom();
  for (int i = 0; i < outer->count(); ++i) {
    QLayoutItem* item = outer->itemAt(i);
    if (item->widget() == scroll || item->isEmpty()) continue;
    rest += item->sizeHint().height() + outer->spacing();
  }
  const int shown = std::max(0, std::min(needed, roomOnScreen(window).height() - rest));
  scroll->setFixedHeight(shown);
  window->setFixedSize(width, shown + rest);
  // Grown past the screen's lower edge: up by as much.
  if (!window->isVisible()) return;
  const QRect room = window->screen()->availableGeometry();
  const int below = window->frameGeometry().bottom() - room.bottom();
  if (below > 0) window->move(window->pos().x(), std::max(room.top(), window->pos().y() - below));
}

}  // namespace tavimond::desktop::look
