/*
 * Switches between a chosen place and a search for one, depending on the place last passed to
 * display. Typing fills results_, from which one link button per result is built; the current
 * index marks the one the keyboard acts on. Choosing or clearing only calls the writer: the view
 * itself changes over when the owner calls display with the new value. Button order in the layout
 * matches results_, and the key handling relies on that.
 */
#include "app/desktop/editor/place_field.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/desktop/editor/keyword_rules.hpp"
#include "app/desktop/list/photo_row.hpp"
#include "app/desktop/widgets/symbol_label.hpp"
#include "app/desktop/widgets/tab_order.hpp"

#include <algorithm>

namespace tavimond::desktop {

namespace {
constexpr std::size_t kResults = 8;
}

PlaceField::PlaceField(const PlaceFinder& places, QWidget* parent) : QWidget(parent), places_(places) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  chosen_ = new QWidget(this);
  auto* line = new QHBoxLayout(chosen_);
  line->setContentsMargins(0, 0, 0, 0);
  auto* pin = new QLabel(chosen_);
  placeLabel_ = new QLabel(chosen_);
  // Without this the label would guess at rich text and could interpret a name as markup.
  placeLabel_->setTextFormat(Qt::PlainText);
  pin->setPixmap(symbolPixmap(StatusBadge::Symbol::mappin, palette().color(QPalette::WindowText),
                              QFontMetrics(placeLabel_->font()).height()));
  change_ = linkButton("Change", chosen_);
  connect(change_, &QPushButton::clicked, this, [this] {
    if (write_) write_(std::nullopt);
  });
  line->addWidget(pin);
  line->addWidget(placeLabel_);
  line->addStretch(1);
  line->addWidget(change_);
  column->addWidget(chosen_);

  search_ = new QLineEdit(this);
  search_->setPlaceholderText("Town or city");
  search_->setAccessibleName("Town or city");
  // Edits by the user only: setting the text from here searches nothing.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { searched(text); });
  // The filter sees the arrow and Return keys before the line edit handles them.
  search_->installEventFilter(this);
  column->addWidget(search_);
  resultArea_ = new QWidget(this);
  resultRows_ = new QVBoxLayout(resultArea_);
  resultRows_->setContentsMargins(0, 0, 0, 0);
  resultRows_->setSpacing(2);
  column->addWidget(resultArea_);
  // Starts in the search state with an empty writer, so a choice made before the first real
  // display writes nothing.
  display(std::nullopt, {});
}

// Leaves the search text and results alone, so displaying again while the user types loses
// nothing; reset is the call that empties them.
void PlaceField::display(const std::optional<Place>& place, Write write) {
  write_ = std::move(write);
  place_ = place;
  chosen_->setVisible(place_.has_value());
  search_->setVisible(!place_);
  resultArea_->setVisible(!place_ && !results_.empty());
  if (place_) placeLabel_->setText(QString::fromStdString(keywords::placeText(*place_)));
}

void PlaceField::reset() {
  // Clearing from code does not emit textEdited, so the results have to be emptied by hand.
  search_->clear();
  results_.clear();
  showResults();
}

void PlaceField::searched(const QString& text) {
  results_ = places_.search(text.toStdString(), kResults);
  showResults();
}

std::vector<QPushButton*> PlaceField::resultButtons() const {
  std::vector<QPushButton*> buttons;
  for (int i = 0; i < resultRows_->count(); ++i)
    if (auto* button = qobject_cast<QPushButton*>(resultRows_->itemAt(i)->widget()))
      buttons.push_back(button);
  return buttons;
}

void PlaceField::showResults() {
  // Old buttons leave the layout at once, so resultButtons finds only the new ones, but are freed
  // later because one of them may be the sender of the click being handled.
  while (auto* item = resultRows_->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  for (const auto& place : results_) {
    auto* button = linkButton(QString::fromStdString(keywords::placeChoice(place)), resultArea_);
    // The place is copied into the handler because results_ is emptied before it is written.
    connect(button, &QPushButton::clicked, this, [this, place] {
      // The writer is copied and called last: it may lead back to display, which replaces write_,
      // and a function must not be destroyed while it runs.
      const Write write = write_;
      search_->clear();
      results_.clear();
      showResults();
      if (write) write(place);
    });
    resultRows_->addWidget(button, 0, Qt::AlignLeft);
  }
  resultArea_->setVisible(!place_ && !results_.empty());
  orderTabsDownThePage(this);  // the results follow the search field
  // Comes after the buttons are in the layout, as setCurrent marks them there.
  setCurrent(results_.empty() ? std::nullopt : std::optional<std::size_t>(0));
}

void PlaceField::setCurrent(std::optional<std::size_t> index) {
  current_ = index;
  const auto buttons = resultButtons();
  // An empty current_ equals no index, so every button is then unmarked.
  for (std::size_t i = 0; i < buttons.size(); ++i) setCurrentLink(buttons[i], current_ == i);
  if (current_) revealCurrent();
}

void PlaceField::revealCurrent() {
  // Once the new results are laid out: until then a button has no place in the page.
  QTimer::singleShot(0, this, [this] {
    // The results may have changed between the request and this call, so the index is checked
    // again.
    if (!current_ || *current_ >= resultButtons().size()) return;
    QPushButton* button = resultButtons()[*current_];
    // Looks upward for the nearest scroll area whose content holds the button; without one nothing
    // scrolls.
    for (QWidget* above = parentWidget(); above; above = above->parentWidget()) {
      auto* scroll = qobject_cast<QScrollArea*>(above);
      if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(button)) continue;
      // The search field too where the page has room for both.
      const QPoint top = search_->mapTo(scroll->widget(), QPoint(0, 0));
      const QPoint bottom = button->mapTo(scroll->widget(), QPoint(0, button->height()));
      // The margin reaches from the middle past both ends by 4 pixels. With top 100 and bottom
      // 180, middle 140 and margin 44 cover 96 to 184. The 8 in the test below is these two
      // borders: the 80 pixels need a viewport of at least 88.
      const int margin = std::max(0, (bottom.y() - top.y()) / 2) + 4;
      const int middle = (top.y() + bottom.y()) / 2;
      if (bottom.y() - top.y() + 8 <= scroll->viewport()->height()) {
        scroll->ensureVisible(bottom.x(), middle, 0, margin);
      } else {
        // Too tall for both, so only the button is brought into view.
        scroll->ensureWidgetVisible(button, 0, 4);
      }
      return;
    }
  });
}

bool PlaceField::eventFilter(QObject* watched, QEvent* event) {
  // Without results the keys keep their usual effect in the field. Returning true below stops a
  // key from reaching it.
  if (watched != search_ || event->type() != QEvent::KeyPress || results_.empty()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const std::size_t last = results_.size() - 1;
  switch (key->key()) {
    // The ends hold instead of wrapping: with 8 results, Down on index 7 gives min(8, 7) = 7, and
    // Up on 0 stays at 0.
    case Qt::Key_Down: setCurrent(current_ ? std::min(*current_ + 1, last) : 0); return true;
    case Qt::Key_Up: setCurrent(current_ && *current_ > 0 ? *current_ - 1 : 0); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (!current_) return false;
      // Goes through the same click handler as the mouse, which empties the results before it
      // returns.
      resultButtons().at(*current_)->click();
      return true;
    default: return false;
  }
}

}  // namespace tavimond::desktop
