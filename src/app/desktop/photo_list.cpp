/*
 * Mirrors the model's photos and selection in list rows and writes the user's selection back. Rows
 * carry their record's id under kIdRole, and the selection is matched by that id. The model's
 * change signal leads to reload or showSelection, the list's own signal to takeSelection; syncing_
 * keeps the first direction from triggering the second.
 */
#include "app/desktop/photo_list.hpp"

#include <QPainter>
#include <unordered_set>

#include "app/desktop/app_model_qt.hpp"

namespace tavimond::desktop {

using Field = app::AppModel::Field;

namespace {
constexpr int kIdRole = Qt::UserRole;
}

PhotoList::PhotoList(AppModelQt& model, QWidget* parent) : QListWidget(parent), model_(model) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setTextElideMode(Qt::ElideMiddle);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // long names are shortened in the middle
  connect(this, &QListWidget::itemSelectionChanged, this, &PhotoList::takeSelection);
  connect(&model_, &AppModelQt::changed, this, [this](Field field) {
    if (field == Field::photos) reload();
    if (field == Field::selection) showSelection();
  });
  reload();
}

void PhotoList::reload() {
  syncing_ = true;
  const auto& photos = model_.model().photos();
  // A record written in place keeps its row; only a change of the rows rebuilds the list.
  bool same = count() == static_cast<int>(photos.size());
  // The ids are compared in order, so the same photos in another order also rebuild the list.
  for (int i = 0; same && i < count(); ++i)
    same = item(i)->data(kIdRole).toString().toStdString() == photos[static_cast<std::size_t>(i)].id.string();
  if (same) {
    for (int i = 0; i < count(); ++i)
      item(i)->setText(QString::fromStdString(photos[static_cast<std::size_t>(i)].filename()));
  } else {
    clear();
    for (const auto& record : photos) {
      auto* row = new QListWidgetItem(QString::fromStdString(record.filename()), this);
      row->setData(kIdRole, QString::fromStdString(record.id.string()));
      row->setToolTip(QString::fromStdString(record.path));
    }
  }
  syncing_ = false;
  // A rebuild loses the rows' selection while syncing_ keeps that from the model, so the model's
  // selection is put back here.
  showSelection();
}

void PhotoList::showSelection() {
  syncing_ = true;
  const auto& selection = model_.model().selection();
  for (int i = 0; i < count(); ++i) {
    const auto id = Uuid::parse(item(i)->data(kIdRole).toString().toStdString());
    const bool chosen = id && selection.contains(*id);
    if (item(i)->isSelected() != chosen) item(i)->setSelected(chosen);
  }
  syncing_ = false;
}

void PhotoList::takeSelection() {
  if (syncing_) return;
  std::unordered_set<Uuid> ids;
  for (const QListWidgetItem* row : selectedItems())
    if (const auto id = Uuid::parse(row->data(kIdRole).toString().toStdString())) ids.insert(*id);
  // Equal sets are not written, so that an unchanged selection does not start another round of
  // updates.
  if (ids != model_.model().selection()) model_.model().setSelection(std::move(ids));
}

void PhotoList::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  if (count() > 0) return;
  // A scroll area's contents are painted on its viewport, so the painter must open on that and not
  // on the list itself.
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(viewport()->rect(), Qt::AlignCenter, "No photos yet");
}

}  // namespace tavimond::desktop
