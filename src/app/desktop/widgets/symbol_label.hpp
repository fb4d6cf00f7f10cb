#pragma once

// A label with a symbol before its text, both in one colour; the text wraps to its full height.

#include <QLabel>
#include <QWidget>

#include "app/desktop/list/photo_row.hpp"

class QPushButton;

namespace tavimond::desktop {

// A button drawn as a link: the palette's link colour, no frame but a thin one in the highlight colour
// while it has the focus; drawn as selected (the highlight colours) while it is a list's current link.
QPushButton* linkButton(const QString& text, QWidget* parent);
// Makes a link button of a list its current one, or not, and draws it so at once.
void setCurrentLink(QPushButton* button, bool current);

class SymbolLabel final : public QWidget {
  Q_OBJECT

 public:
  // `fontScale` relative to the body text (the text styles of desktop_style.hpp).
  SymbolLabel(StatusBadge::Symbol symbol, const QString& text, const QColor& color, qreal fontScale,
              QWidget* parent = nullptr);

  QString text() const { return text_->text(); }
  void setText(const QString& text) { text_->setText(text); }
  QColor color() const { return color_; }

 private:
  QLabel* symbol_;
  QLabel* text_;
  QColor color_;
};

}  // namespace tavimond::desktop
