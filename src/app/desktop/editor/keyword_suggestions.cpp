/*
 * Offers keywords for one record as two rows of buttons, with a button that reorders the record's
 * keywords below them. Each display computes the offers afresh and rebuilds the widgets only when
 * they, the record or the need for the reorder button differ from what is shown. A click on an
 * offer fetches the record from the model by its id, appends the keyword and passes the result to
 * the writer of the latest display; reordering goes straight to the model.
 */
#include "app/desktop/editor/keyword_suggestions.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/desktop/widgets/desktop_style.hpp"
#include "app/desktop/widgets/flow_layout.hpp"
#include "app/desktop/widgets/symbol_label.hpp"

namespace tavimond::desktop {

KeywordSuggestions::KeywordSuggestions(app::AppModel& model, const PlaceFinder& places, QWidget* parent)
    : QWidget(parent),
      model_(model),
      isPlace_(KeywordMemory::placeTest(places)),
      column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(6);
}

void KeywordSuggestions::display(const PhotoRecord& record, const std::function<void(PhotoRecord)>& write) {
  // Stored before the early return below, so buttons that stay on screen use the newest writer.
  write_ = write;
  auto searches = model_.demand().matchingSearches(record.keywords, record.title, 6);
  auto habits = model_.memory().suggestions(record.keywords, 8, isPlace_);
  // Depends on whether the sources hold anything at all, not on matches for this record: the
  // reorder button can show while both rows are empty.
  const bool reorder = !model_.demand().terms.empty() || model_.memory().photos >= 1;
  // The id belongs to the comparison because the buttons act on id_: two records with equal offers
  // would otherwise leave clicks changing the earlier one. built_ lets the first call through even
  // when everything equals the defaults.
  if (built_ && record.id == id_ && searches == searches_ && habits == habits_ && reorder == reorder_) return;
  id_ = record.id;
  searches_ = std::move(searches);
  habits_ = std::move(habits);
  reorder_ = reorder;
  built_ = true;
  rebuild();
}

QWidget* KeywordSuggestions::row(const QString& title, const std::vector<std::string>& keywords) {
  auto* line = new QWidget(this);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* label = new QLabel(title, line);
  label->setFixedWidth(120);
  setFontSize(label, kCaptionPoints);
  makeSecondary(label);
  layout->addWidget(label, 0, Qt::AlignTop);
  auto* chips = new QWidget(line);
  auto* flow = new FlowLayout(6, chips);
  for (const auto& keyword : keywords) {
    auto* button = new QPushButton("+ " + QString::fromStdString(keyword), chips);
    setFontSize(button, kCaptionPoints);
    button->setAccessibleName(QString::fromStdString(keyword));
    // The keyword is captured by value, since the lists it comes from are replaced while an old
    // button may still await deletion.
    connect(button, &QPushButton::clicked, this, [this, keyword] { add(keyword); });
    flow->addWidget(button);
  }
  layout->addWidget(chips, 1);
  return line;
}

void KeywordSuggestions::rebuild() {
  // Deleting a layout item does not delete its widget, so each is released separately.
  while (auto* item = column_->takeAt(0)) {
    if (auto* widget = item->widget()) {
      widget->hide();  // a button may be deleting its own row: gone at once, freed later
      widget->deleteLater();
    }
    delete item;
  }
  if (!searches_.empty()) column_->addWidget(row("Buyers searched for", searches_));
  if (!habits_.empty()) column_->addWidget(row("You often add", habits_));
  if (reorder_) {
    auto* order = linkButton("Order by Buyer Searches and Your Habits", this);
    setFontSize(order, kCaptionPoints);
    order->setToolTip(
        "The first three keywords stay first; the rest move by what buyers search and what you use");
    connect(order, &QPushButton::clicked, this, [this] { model_.rerank(id_); });
    column_->addWidget(order, 0, Qt::AlignLeft);
  }
  // With nothing to offer the whole widget hides and takes no room in a surrounding layout.
  setVisible(!searches_.empty() || !habits_.empty() || reorder_);
}

void KeywordSuggestions::add(const std::string& keyword) {
  // No position means the model no longer has the record; the click then does nothing.
  const auto position = model_.index(id_);
  if (!position || !write_) return;
  // A fresh copy from the model rather than the record given to display, so edits made since then
  // are kept.
  PhotoRecord next = model_.photos()[*position];
  // The match is exact, case included; a second click on the same offer adds nothing.
  if (std::find(next.keywords.begin(), next.keywords.end(), keyword) != next.keywords.end()) return;
  next.keywords.push_back(keyword);
  write_(std::move(next));
}

}  // namespace tavimond::desktop
