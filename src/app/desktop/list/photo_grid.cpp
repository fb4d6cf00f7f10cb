/*
 * Lists the batch's photos in three cooperating parts: a Qt model that mirrors the order of the
 * record ids, a delegate that paints the rows, and the view that ties both to the application
 * model. Changes to the photos arrive in `changed`, which turns them into the smallest row signal
 * that fits. Selection runs both ways between `takeSelection` and `showModelSelection`, with
 * `syncing_` and comparisons of the id sets stopping the loop. Thumbnails are requested while
 * painting, and each paint of the list must run between `beginPaint` and `endPaint`, which use the
 * delegate's `pending_` and `failed_` maps to forget rows that were not drawn.
 */
#include "app/desktop/list/photo_grid.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>

#include "app/desktop/list/photo_row.hpp"
#include "app/desktop/shell/file_manager.hpp"

namespace tavimond::desktop {

using app::AppModel;

// ---- rows -------------------------------------------------------------------------------------------

PhotoListModel::PhotoListModel(AppModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {
  // The starting copy that `changed` later compares the photos with to find out what happened.
  for (const auto& record : model_.photos()) ids_.push_back(record.id);
  observer_ = model_.observe([this](const AppModel::Change& change) { changed(change); });
}

// The observer captures `this`, so it must be gone before the object is.
PhotoListModel::~PhotoListModel() { model_.unobserve(observer_); }

// Counts the mirrored ids, not the model's photos, so the view sees a new count only between the
// begin and end calls in `changed`. A valid parent is a row, and rows of a flat list have no
// children.
int PhotoListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

int PhotoListModel::rowOf(const Uuid& id) const {
  const auto found = model_.index(id);
  return found ? static_cast<int>(*found) : -1;
}

QVariant PhotoListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const PhotoRecord& rec = record(index.row());
  switch (role) {
    case Qt::DisplayRole: return PhotoRowText::of(rec).title;
    case Qt::AccessibleTextRole: return PhotoRowText::of(rec).accessibleText(rec.status);
    default: return {};
  }
}

// Tries the cheapest update first: one row repainted, then rows appended, then a full reset.
void PhotoListModel::changed(const AppModel::Change& change) {
  if (change.field == AppModel::Field::selection) {
    Q_EMIT selectionChanged();
    return;
  }
  if (change.field != AppModel::Field::photos) return;
  const auto& photos = model_.photos();
  if (change.record && photos.size() == ids_.size()) {
    // One record written: its row only, so the view keeps its selection and scroll.
    const int row = rowOf(*change.record);
    // Equal sizes alone do not prove that the order is the same, so the record must also sit at
    // the row where the view knows it.
    if (row >= 0 && ids_[static_cast<std::size_t>(row)] == *change.record) {
      Q_EMIT dataChanged(index(row), index(row));
      return;
    }
  }
  // True when the old ids are an unchanged prefix of the new list: A, B becoming A, B, C, D. The
  // size test comes first because `std::equal` reads as many photos as there are old ids.
  const bool appended = photos.size() > ids_.size() &&
                        std::equal(ids_.begin(), ids_.end(), photos.begin(),
                                   [](const Uuid& id, const PhotoRecord& record) { return id == record.id; });
  if (appended) {
    // Qt wants the last row inclusive: growing from 2 to 4 photos inserts rows 2 to 3.
    beginInsertRows({}, static_cast<int>(ids_.size()), static_cast<int>(photos.size()) - 1);
    for (std::size_t i = ids_.size(); i < photos.size(); ++i) ids_.push_back(photos[i].id);
    endInsertRows();
    return;
  }
  // Removals, reorderings and anything else. A reset drops the view's selection, which `PhotoGrid`
  // restores from the model on `modelReset`.
  beginResetModel();
  ids_.clear();
  for (const auto& record : photos) ids_.push_back(record.id);
  endResetModel();
}

// ---- painting ---------------------------------------------------------------------------------------

PhotoRowDelegate::PhotoRowDelegate(const PhotoListModel& rows, ThumbnailCache& thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), rows_(rows), thumbnails_(thumbnails) {}

QSize PhotoRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {240, PhotoRowLayout::kHeight};
}

void PhotoRowDelegate::paintThumbnail(QPainter& painter, const QRect& box, const std::string& path) const {
  QPainterPath clip;
  clip.addRoundedRect(QRectF(box), 5, 5);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipPath(clip);
  // The text colour at a tenth of its strength, taken from the pen that `paint` has set, so the
  // empty box suits selected and unselected rows alike.
  QColor placeholder = painter.pen().color();
  placeholder.setAlphaF(0.1);
  painter.fillRect(box, placeholder);
  const int side = PhotoRowLayout::kThumbnailSide;
  if (auto image = thumbnails_.cached(path, side)) {
    // Scaled to fill, keeping its aspect ratio; the clip cuts what overflows.
    const QSize size = image->size().scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    // `QRect::center` rounds down, hence the + 1. In a box from x = 0, 56 wide, the centre is 27;
    // a 120 x 80 picture scales to 63 x 42 and starts at 27 - 31 + 1 = -3, so the clip cuts 3 px
    // on the left and 4 on the right.
    const QRect target(box.center().x() - size.width() / 2 + 1, box.center().y() - size.height() / 2 + 1,
                       size.width(), size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, *image);
  } else if (const auto failed = failed_.find(path); failed != failed_.end()) {
    // Marks the failure as still in view, which keeps `endPaint` from forgetting it. Without this
    // entry each repaint would request the broken picture again, and each failure would cause
    // another repaint.
    failed->second = true;
  } else if (auto& request = pending_[path]; request.ticket.pending()) {
    // The picture is already on its way; the mark keeps `endPaint` from cancelling it.
    request.painted = true;
  } else {
    // The lookup in the condition above has already created this entry, so it only needs filling.
    request.painted = true;
    // Painting is const, but the callback that runs later emits a signal, which is not.
    auto* self = const_cast<PhotoRowDelegate*>(this);
    request.ticket = thumbnails_.request(path, side, self, [self, path](const QImage& made) {
      // The entry goes before the signal, so the repaint that follows finds the picture in the
      // cache or the path among the failures, not a finished request.
      self->pending_.erase(path);
      if (made.isNull()) self->failed_[path] = true;
      Q_EMIT self->thumbnailReady(QString::fromStdString(path));
    });
  }
  painter.restore();
}

void PhotoRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  background.text.clear();
  background.icon = {};
  // An option without a widget falls back to the application's style.
  const QWidget* widget = option.widget;
  (widget ? widget->style() : QApplication::style())
      ->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

  const PhotoRecord& rec = rows_.record(index.row());
  const PhotoRowText text = PhotoRowText::of(rec);
  const PhotoRowLayout layout = PhotoRowLayout::of(option.rect);
  const bool selected = option.state & QStyle::State_Selected;
  painter->save();
  // Must come before `paintThumbnail`, which derives its placeholder colour from this pen.
  painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  paintThumbnail(*painter, layout.thumbnail, rec.path);

  QFont titleFont = option.font;
  QFont captionFont = option.font;
  // A font sized in pixels reports a point size of -1 and is left as it is; otherwise 13 pt gives
  // a 10 pt caption.
  if (captionFont.pointSizeF() > 0) captionFont.setPointSizeF(captionFont.pointSizeF() * 10.0 / 13.0);
  const QFontMetrics titleMetrics(titleFont), captionMetrics(captionFont);
  // Both lines are centred as one block. Heights of 20 and 15 make 20 + 2 + 15 = 37, so the title
  // starts 17 px above the centre and the caption 5 px below it.
  const int block = titleMetrics.height() + 2 + captionMetrics.height();
  const int top = layout.text.center().y() - block / 2 + 1;
  // Elided to the width; not clipped to the line's height, which would cut underscores in some fonts.
  painter->setFont(titleFont);
  painter->drawText(QRect(layout.text.left(), top, layout.text.width(), titleMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                    titleMetrics.elidedText(text.title, Qt::ElideRight, layout.text.width()));
  painter->setFont(captionFont);
  painter->setPen(selected ? option.palette.color(QPalette::HighlightedText)
                           : option.palette.color(QPalette::PlaceholderText));
  // Elided in the middle, so the start of the file name and the keyword count at the end both stay
  // readable.
  painter->drawText(QRect(layout.text.left(), top + titleMetrics.height() + 2, layout.text.width(),
                          captionMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                    captionMetrics.elidedText(text.subtitle, Qt::ElideMiddle, layout.text.width()));
  if (text.findings > 0) paintWarningSymbol(*painter, layout.warning);
  // A badge in the accent colour would vanish on the selection, which is drawn in that colour.
  StatusBadge badge = StatusBadge::of(rec.status);
  if (selected && badge.color == option.palette.color(QPalette::Highlight))
    badge.color = option.palette.color(QPalette::HighlightedText);
  badge.paint(*painter, layout.badge);
  painter->restore();
}

// Uses the same layout as `paint`, so the sensitive areas match the drawn symbols. `rect` and
// `point` must share one coordinate system.
QString PhotoRowDelegate::toolTip(const QModelIndex& index, const QRect& rect, const QPoint& point) const {
  if (!index.isValid()) return {};
  const PhotoRecord& rec = rows_.record(index.row());
  const PhotoRowLayout layout = PhotoRowLayout::of(rect);
  if (layout.badge.contains(point)) return StatusBadge::of(rec.status).text;
  const PhotoRowText text = PhotoRowText::of(rec);
  // The warning's place exists in each row's layout but is painted only when there are findings,
  // so the count is tested as well.
  if (text.findings > 0 && layout.warning.contains(point)) return PhotoRowText::findingsHelp(text.findings);
  return {};
}

bool PhotoRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
  const QString tip = toolTip(index, option.rect, event->pos());
  if (tip.isEmpty()) {
    // Moving from a symbol to plain text must take down the tooltip that is still showing.
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(event->globalPos(), tip, view);
  }
  return true;
}

// Clears every mark; the rows painted next set theirs again, and whatever is still unmarked in
// `endPaint` was not drawn.
void PhotoRowDelegate::beginPaint() {
  for (auto& [path, request] : pending_) request.painted = false;
  for (auto& [path, painted] : failed_) painted = false;
}

void PhotoRowDelegate::endPaint() {
  std::erase_if(pending_, [](const auto& entry) {
    // Cancelled before the entry is erased. If the row is painted again later, it finds no entry
    // and starts a new request.
    if (!entry.second.painted) entry.second.ticket.cancel();
    return !entry.second.painted;
  });
  // Forgetting a failure is what allows another try the next time that row is painted.
  std::erase_if(failed_, [](const auto& entry) { return !entry.second; });
}

// ---- the list ---------------------------------------------------------------------------------------

PhotoGrid::PhotoGrid(AppModel& model, ThumbnailCache& thumbnails, Reveal reveal, QWidget* parent)
    : QListView(parent),
      model_(model),
      rows_(model),
      delegate_(rows_, thumbnails),
      reveal_(reveal ? std::move(reveal) : Reveal([](const std::string& path) { showInFileManager(path); })) {
  // Comes before the connections below, because `setModel` gives the view a new selection model
  // and they must attach to that one.
  setModel(&rows_);
  setItemDelegate(&delegate_);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Holds only because `sizeHint` returns the same size for every row.
  setUniformItemSizes(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setAccessibleName("Photos");
  // The path is dropped: any finished thumbnail repaints the whole viewport, which also lets all
  // visible rows renew their marks.
  connect(&delegate_, &PhotoRowDelegate::thumbnailReady, viewport(), qOverload<>(&QWidget::update));
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { takeSelection(); });
  connect(&rows_, &PhotoListModel::selectionChanged, this, [this] { showModelSelection(); });
  connect(&rows_, &QAbstractItemModel::modelReset, this, [this] { showModelSelection(); });
  // Takes over a selection the model already had before this view existed.
  showModelSelection();
}

void PhotoGrid::showModelSelection() {
  const auto& selection = model_.selection();
  // The list's own selection coming back, however Qt split it into ranges: nothing to follow, and a
  // Shift extension goes on from where the user started it.
  if (selectedIds() == selection) return;
  // One range per run of selected rows, in row order: selecting every row is one range, as the view
  // makes it, and thousands of rows cost one pass.
  const auto& ids = rows_.ids();
  const int count = static_cast<int>(ids.size());
  QItemSelection wanted;
  int first = -1;
  // Runs one step past the last row, which counts as unselected and so closes a run that reaches
  // the end. With rows 1, 2 and 4 of five selected, the ranges are 1 to 2 and 4 to 4.
  for (int row = 0; !selection.empty() && row <= count; ++row) {
    const bool selected = row < count && selection.contains(ids[static_cast<std::size_t>(row)]);
    if (selected && first < 0) {
      first = row;
    } else if (!selected && first >= 0) {
      wanted.append(QItemSelectionRange(rows_.index(first), rows_.index(row - 1)));
      first = -1;
    }
  }
  // Covers both calls below: `takeSelection` then ignores the signals they cause, and
  // `selectionCommand` keeps the new current row from changing the selection.
  syncing_ = true;
  selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
  // A selection the program made: the next Shift+click or Shift+arrow extends from the model's anchor,
  // never from a row the selection left, nor from row 0.
  const auto& anchor = model_.selectionAnchor();
  const int row = anchor ? rows_.rowOf(*anchor) : -1;
  setCurrentIndex(row >= 0 ? rows_.index(row) : QModelIndex());
  syncing_ = false;
}

QItemSelectionModel::SelectionFlags PhotoGrid::selectionCommand(const QModelIndex& index,
                                                                const QEvent* event) const {
  // While the list follows the model, moving the current row (the anchor) leaves the selection alone.
  if (syncing_) return QItemSelectionModel::NoUpdate;
  return QListView::selectionCommand(index, event);
}

// A set, so comparing it with the model's selection does not depend on order or on how Qt split
// the ranges.
std::unordered_set<Uuid> PhotoGrid::selectedIds() const {
  std::unordered_set<Uuid> ids;
  for (const auto& index : selectionModel()->selectedIndexes()) ids.insert(rows_.record(index.row()).id);
  return ids;
}

void PhotoGrid::takeSelection() {
  if (syncing_) return;
  std::unordered_set<Uuid> ids = selectedIds();
  // When the model reports this change back, `showModelSelection` finds both sets equal and stops
  // there.
  if (ids != model_.selection()) model_.setSelection(std::move(ids));
}

QMenu* PhotoGrid::contextMenu(int row) {
  const PhotoRecord& rec = rows_.record(row);
  // The actions keep copies, since the row number and the record reference may no longer fit by
  // the time one is chosen.
  const Uuid id = rec.id;
  const std::string path = rec.path;
  auto* menu = new QMenu(this);
  menu->addAction("Describe Again", this, [this, id] { model_.describe(std::vector<Uuid>{id}, true); });
  menu->addAction("Show in File Manager", this, [this, path] { reveal_(path); });
  menu->addSeparator();
  menu->addAction("Remove from Batch", this, [this, id] { model_.remove({id}); });
  return menu;
}

void PhotoGrid::mousePressEvent(QMouseEvent* event) {
  // A right click opens the row's menu and leaves the selection as it is.
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QListView::mousePressEvent(event);
}

void PhotoGrid::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(event->pos());
  if (!index.isValid()) return;
  QMenu* menu = contextMenu(index.row());
  // `popup` returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void PhotoGrid::removeSelectedRows() {
  // Collected in full before the removal, which changes the rows and the selection this is read
  // from.
  const std::unordered_set<Uuid> ids = selectedIds();
  if (!ids.empty()) model_.remove(ids);
}

void PhotoGrid::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
    removeSelectedRows();
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void PhotoGrid::paintEvent(QPaintEvent* event) {
  delegate_.beginPaint();
  QListView::paintEvent(event);
  delegate_.endPaint();
  if (rows_.rowCount() == 0) {
    // Created only after the base class has finished painting, as a widget allows one active
    // painter at a time.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect(), Qt::AlignCenter, "No photos yet");
  }
}

}  // namespace tavimond::desktop
