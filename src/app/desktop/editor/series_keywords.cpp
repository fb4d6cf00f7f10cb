/*
 * Edits the keywords of all selected photos together: a field adds typed keywords to each of them,
 * and chips offer the keywords that only some of them have. Both ways call the model with its
 * current selection and touch no chip themselves. The chips are rebuilt only when the model
 * reports a change of photos or selection, so the display follows the model in one direction.
 */
#include "app/desktop/editor/series_keywords.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/widgets/desktop_style.hpp"
#include "app/desktop/widgets/flow_layout.hpp"
#include "app/shell/batch_commands.hpp"
#include "core/keywords/keywords.hpp"

namespace tavimond::desktop {

using Field = app::AppModel::Field;

// The layout is created on chipBox_, so chipBox_ must be declared before chipLayout_: members are
// initialized in declaration order. Widgets made here without a parent get one when the layouts
// below take them in.
SeriesKeywords::SeriesKeywords(AppModelQt& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      entry_(new QLineEdit),
      addButton_(new QPushButton("Add to All")),
      caption_(new QLabel("On some of these photos but not all:")),
      chipBox_(new QWidget),
      chipLayout_(new FlowLayout(6, chipBox_)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* row = new QHBoxLayout;
  entry_->setPlaceholderText("Add keywords to all selected photos");
  entry_->setAccessibleName("Add keywords to all selected photos");
  row->addWidget(entry_, 1);
  row->addWidget(addButton_);
  column->addLayout(row);
  setFontSize(caption_, kCaptionPoints);
  makeSecondary(caption_);
  column->addWidget(caption_);
  column->addWidget(chipBox_);

  connect(entry_, &QLineEdit::textChanged, this, &SeriesKeywords::updateButton);
  // Return adds even while the button is disabled: a blank entry adds nothing and is emptied.
  connect(entry_, &QLineEdit::returnPressed, this, &SeriesKeywords::add);
  connect(addButton_, &QPushButton::clicked, this, &SeriesKeywords::add);
  // Changes of other fields are ignored, as the chips depend on just these two.
  connect(&model_, &AppModelQt::changed, this, [this](Field field) {
    if (field == Field::photos || field == Field::selection) refresh();
  });
  // No signal has arrived yet, so the first state of the button and chips is set directly.
  updateButton();
  refresh();
}

QList<QPushButton*> SeriesKeywords::chips() const {
  QList<QPushButton*> result;
  for (int i = 0; i < chipLayout_->count(); ++i)
    if (auto* chip = qobject_cast<QPushButton*>(chipLayout_->itemAt(i)->widget())) result.append(chip);
  return result;
}

void SeriesKeywords::add() {
  const auto words = Keywords::split(entry_->text().toStdString());
  // Without words the model is not called at all.
  if (!words.empty()) model_.model().addKeywords(words, model_.model().selection());
  // Emptying a filled field emits textChanged, which disables the button through updateButton.
  entry_->clear();
}

void SeriesKeywords::updateButton() {
  // Spaces and tabs are trimmed; line breaks are not.
  const QString text = entry_->text();
  // An empty text counts as blank too, since all_of is true for an empty range.
  const bool blank = std::all_of(text.begin(), text.end(), [](QChar c) { return c == ' ' || c == '\t'; });
  addButton_->setEnabled(!blank);
}

void SeriesKeywords::refresh() {
  while (QLayoutItem* item = chipLayout_->takeAt(0)) {
    if (QWidget* chip = item->widget()) {
      chip->hide();
      chip->deleteLater();  // a chip may be the sender of the click that got here
    }
    delete item;
  }
  // The records themselves, not copies: a selection may hold thousands.
  const auto& model = model_.model();
  // These pointers lead into the model's own list and hold only until it changes, so they must not
  // outlive this call.
  std::vector<const PhotoRecord*> selected;
  selected.reserve(model.selection().size());
  // Walks the photos rather than the selection: an id without a record is not counted, and the
  // total on the chips is the number of records found.
  for (const auto& record : model.photos()) {
    if (model.selection().contains(record.id)) selected.push_back(&record);
  }
  const auto partial = app::partialKeywords(selected);
  const QString total = QString::number(selected.size());
  for (const auto& keyword : partial) {
    const QString word = QString::fromStdString(keyword.keyword);
    // A keyword on 2 of 5 selected photos reads "harbour (2 of 5)".
    auto* chip =
        new QPushButton(word + " (" + QString::number(keyword.count) + " of " + total + ")", chipBox_);
    chip->setToolTip("Add " + word + " to every selected photo");
    setFontSize(chip, kCaptionPoints);  // the small control size
    // The keyword is copied, as the partial list ends with this call, while the selection is read
    // at the moment of the click. The word is passed whole, without the splitting that typed text
    // goes through.
    connect(chip, &QPushButton::clicked, this,
            [this, w = keyword.keyword] { model_.model().addKeywords({w}, model_.model().selection()); });
    chipLayout_->addWidget(chip);
  }
  // When no keyword is partial, the caption goes along with the chips and only the entry row
  // remains.
  caption_->setVisible(!partial.empty());
  chipBox_->setVisible(!partial.empty());
}

}  // namespace tavimond::desktop
