/*
 * Provides the two panels for when no single photo is being edited: an invitation or hint, and a
 * form that changes the whole selection. Both read the model in refresh(), once at the end of
 * construction and again when the model reports a relevant change. Edits travel the other way: the
 * selection form's place and editorial changes pass through changeEverySelected(), which writes
 * each record back through its model binding.
 */
#include "app/desktop/editor/detail_views.hpp"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/desktop/editor/place_field.hpp"
#include "app/desktop/editor/series_keywords.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/widgets/desktop_style.hpp"
#include "app/shell/batch_commands.hpp"

namespace tavimond::desktop {

using Field = app::AppModel::Field;

EmptyStateView::EmptyStateView(AppModelQt& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      headline_(new QLabel),
      explanation_(new QLabel(
          "Tavimond writes a title, a description and keywords for each photo with a model that runs on this "
          "computer. Your photos are not uploaded anywhere.")),
      add_(new QPushButton("Add Photos...")) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);
  column->addStretch(1);
  auto* symbol = new QLabel;
  symbol->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(44, 44));
  symbol->setAlignment(Qt::AlignCenter);
  column->addWidget(symbol);
  setFontSize(headline_, kTitle3Points, true);
  headline_->setAlignment(Qt::AlignCenter);
  column->addWidget(headline_);
  explanation_->setWordWrap(true);
  explanation_->setAlignment(Qt::AlignCenter);
  explanation_->setMaximumWidth(420);
  makeSecondary(explanation_);
  // Centred by stretches, not an alignment flag, so that the wrapped text gets its full height.
  auto* middle = new QHBoxLayout;
  middle->addStretch(1);
  // The factor 100 against 1 on each side gives the label nearly all the width until it reaches
  // its maximum of 420. In a row 1000 wide the label stops at 420 and the two stretches share the
  // rest.
  middle->addWidget(explanation_, 100);
  middle->addStretch(1);
  column->addLayout(middle);
  setFontSize(add_, kLargeControlPoints);
  add_->setMinimumHeight(32);
  column->addWidget(add_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  connect(add_, &QPushButton::clicked, this, [this] { model_.model().addPanel(); });
  // The panel depends only on whether the batch has photos, so other fields are ignored.
  connect(&model_, &AppModelQt::changed, this, [this](Field field) {
    if (field == Field::photos) refresh();
  });
  refresh();
}

void EmptyStateView::refresh() {
  const bool empty = model_.model().photos().empty();
  headline_->setText(empty ? "Drop photos or a folder here" : "Select a photo to edit it");
  explanation_->setVisible(empty);
  add_->setVisible(empty);
}

QString EmptyStateView::headline() const { return headline_->text(); }
// isHidden() reads each widget's own flag. isVisible() would also be false while the window itself
// is not shown yet.
bool EmptyStateView::invitationShown() const { return !explanation_->isHidden() && !add_->isHidden(); }

MultiSelectionView::MultiSelectionView(AppModelQt& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      header_(new QLabel),
      series_(new SeriesKeywords(model)),
      editorial_(new QCheckBox("Editorial")) {
  auto* outer = new QHBoxLayout(this);
  auto* form = new QWidget;
  form->setMaximumWidth(560);
  outer->addWidget(form);
  auto* column = new QVBoxLayout(form);

  setFontSize(header_, kCalloutPoints, true);
  column->addWidget(header_);
  auto* group = new QGroupBox;
  auto* rows = new QVBoxLayout(group);
  auto* explanation = new QLabel(
      "Set the place and editorial status for all of them at once. Titles and keywords are edited one photo "
      "at a time.");
  explanation->setWordWrap(true);
  makeSecondary(explanation);
  rows->addWidget(explanation);
  // Always the search: its place reads as none, and a chosen place goes to every selected photo.
  place_ = new PlaceField(model.model().places());
  // An empty choice is ignored, so clearing the search never removes a place from the photos.
  place_->display(std::nullopt, [this](std::optional<Place> chosen) {
    if (chosen) setPlaceForAll(*chosen);
  });
  rows->addWidget(place_);
  rows->addWidget(series_);
  rows->addWidget(editorial_);
  column->addWidget(group);

  auto* actions = new QHBoxLayout;
  auto* describe = new QPushButton("Describe Selected");
  auto* save = new QPushButton("Save Selected to Files");
  auto* remove = new QPushButton("Remove from Batch");
  QPalette destructive = remove->palette();
  destructive.setColor(QPalette::ButtonText, Qt::red);
  remove->setPalette(destructive);
  actions->addWidget(describe);
  actions->addWidget(save);
  actions->addStretch(1);
  actions->addWidget(remove);
  column->addLayout(actions);
  column->addStretch(1);

  connect(describe, &QPushButton::clicked, this, [this] { app::describeSelectedAgain(model_.model()); });
  connect(save, &QPushButton::clicked, this, [this] { model_.model().saveSelectedOrAll(); });
  connect(remove, &QPushButton::clicked, this, [this] { model_.model().remove(model_.model().selection()); });
  // clicked fires for the user's action only. The setChecked() call in refresh() does not emit it,
  // so refreshing the box never writes to the photos.
  connect(editorial_, &QCheckBox::clicked, this, &MultiSelectionView::setEditorialForAll);
  connect(&model_, &AppModelQt::changed, this, [this](Field field) {
    if (field == Field::photos || field == Field::selection) refresh();
  });
  refresh();
}

void MultiSelectionView::refresh() {
  const auto& model = model_.model();
  header_->setText(QString::number(model.selection().size()) + " photos selected");
  const auto& selection = model.selection();
  // Unselected records pass, so only a selected photo that is not editorial clears the box. With A
  // and B selected and only A editorial, the box is unchecked, and a click then sets both. With
  // nothing selected the result is true.
  const bool all = std::all_of(model.photos().begin(), model.photos().end(), [&](const PhotoRecord& r) {
    return r.editorial || !selection.contains(r.id);
  });
  editorial_->setChecked(all);
}

// Applies one change to every selected photo, record by record: read a copy, alter it, store it
// with set().
void MultiSelectionView::changeEverySelected(const std::function<void(PhotoRecord&)>& change) {
  auto& model = model_.model();
  // This is a copy of the selection, so the loop stays valid if storing a record alters the
  // model's own set.
  const auto ids = model.selection();
  for (const auto& id : ids) {
    auto binding = model.binding(id);
    // An id without a binding is skipped and the remaining photos still get the change.
    if (!binding) continue;
    PhotoRecord record = binding->get();
    change(record);
    binding->set(std::move(record));
  }
}

void MultiSelectionView::setEditorialForAll(bool on) {
  changeEverySelected([on](PhotoRecord& record) { record.editorial = on; });
  // Reads the box's state back from the records, so it shows what was stored rather than what was
  // clicked.
  refresh();
}

void MultiSelectionView::setPlaceForAll(const Place& place) {
  changeEverySelected([&place](PhotoRecord& record) { record.place = place; });
}

QString MultiSelectionView::header() const { return header_->text(); }

}  // namespace tavimond::desktop
