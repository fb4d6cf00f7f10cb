#include "app/desktop/widgets/symbol_label.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

#include "app/desktop/widgets/desktop_style.hpp"

namespace tavimond::desktop {

QPushButton* linkButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
  button->setPalette(palette);
  // A frame in the highlight colour shows where the keyboard is; a list's current link is drawn as
  // selected, as a list draws its current row.
  button->setStyleSheet(
      QString("QPushButton { border: 1px solid transparent; border-radius: 3px; padding: 0 2px;"
              " text-align: left; }"
              " QPushButton:focus { border-color: %1; }"
              " QPushButton[current=\"true\"] { border-color: %1; background-color: %1; color: %2; }")
          .arg(palette.color(QPalette::Highlight).name(), palette.color(QPalette::HighlightedText).name()));
  return button;
}

void setCurrentLink(QPushButton* button, bool current) {
  if (button->property("current").toBool() == current) return;
  button->setProperty("current", current);
  // The style sheet reads the property when the button is polished; a new polish does not repaint.
  button->style()->unpolish(button);
  button->style()->polish(button);
  button->update();
}

SymbolLabel::SymbolLabel(StatusBadge::Symbol symbol, const QString& text, const QColor& color,
                         qreal fontScale, QWidget* parent)
    : QWidget(parent), symbol_(new QLabel(this)), text_(new QLabel(text, this)), color_(color) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  setFontSize(text_, fontScale);
  const int side = QFontMetrics(text_->font()).height();
  symbol_->setPixmap(symbolPixmap(symbol, color, side));
  symbol_->setAlignment(Qt::AlignTop);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette palette = text_->palette();
  palette.setColor(QPalette::WindowText, color);
  text_->setPalette(palette);
  row->addWidget(symbol_, 0, Qt::AlignTop);
  row->addWidget(text_, 1);
  setAccessibleName(text);
}

}  // namespace tavimond::desktop
