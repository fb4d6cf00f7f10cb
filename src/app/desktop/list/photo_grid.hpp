#pragma once

// The sidebar's photo list: one row per record of the batch in batch order, several selectable, the
// selection the model's (both ways, without echoes). A write to one record repaints its row only, so
// selection and scroll survive typing in the editor. A selection the user extends keeps where its
// Shift+click or Shift+arrow started through every step; a selection the program makes (the first
// photo of an add) moves that start to the model's anchor. Each row's context menu acts on that row
// alone; Delete removes the selected rows with one call. Thumbnails load on the cache's thread;
// requests of rows that scrolled away before their turn are dropped, and a picture that failed is
// asked again when its row shows again.

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/desktop/list/thumbnail_cache.hpp"
#include "app/model/app_model.hpp"

class QMenu;

namespace tavimond::desktop {

class PhotoListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit PhotoListModel(app::AppModel& model, QObject* parent = nullptr);
  ~PhotoListModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const PhotoRecord& record(int row) const { return model_.photos()[static_cast<std::size_t>(row)]; }
  int rowOf(const Uuid& id) const;
  // The record id of each row, in row order.
  const std::vector<Uuid>& ids() const { return ids_; }

 Q_SIGNALS:
  void selectionChanged();  // the model's selection changed

 private:
  void changed(const app::AppModel::Change& change);

  app::AppModel& model_;
  app::AppModel::ObserverId observer_;
  std::vector<Uuid> ids_;  // the rows as the view knows them
};

class PhotoRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  PhotoRowDelegate(const PhotoListModel& rows, ThumbnailCache& thumbnails, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // The tooltip at `point` of the row drawn in `rect`: the warning's or the badge's, else none.
  QString toolTip(const QModelIndex& index, const QRect& rect, const QPoint& point) const;

  // Around each paint of the list: requests of rows not painted in between are dropped, and pictures
  // that failed for rows not painted are tried again next time.
  void beginPaint();
  void endPaint();

 Q_SIGNALS:
  void thumbnailReady(const QString& path);

 private:
  struct Request {
    ThumbnailCache::Ticket ticket;
    bool painted = false;
  };
  void paintThumbnail(QPainter& painter, const QRect& box, const std::string& path) const;

  const PhotoListModel& rows_;
  ThumbnailCache& thumbnails_;
  mutable std::unordered_map<std::string, Request> pending_;
  mutable std::unordered_map<std::string, bool> failed_;  // path -> painted in this pass
};

class PhotoGrid final : public QListView {
  Q_OBJECT

 public:
  using Reveal = std::function<void(const std::string& path)>;
  // `reveal` shows a file in the file manager (showInFileManager unless a test hands another).
  PhotoGrid(app::AppModel& model, ThumbnailCache& thumbnails, Reveal reveal = {}, QWidget* parent = nullptr);

  PhotoListModel& rows() { return rows_; }
  PhotoRowDelegate& rowDelegate() { return delegate_; }
  // The context menu of the row at `row`, owned by the caller.
  QMenu* contextMenu(int row);
  void removeSelectedRows();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;

 private:
  void showModelSelection();
  void takeSelection();
  std::unordered_set<Uuid> selectedIds() const;

  app::AppModel& model_;
  PhotoListModel rows_;
  PhotoRowDelegate delegate_;
  Reveal reveal_;
  bool syncing_ = false;  // set while the list follows the model's selection
};

}  // namespace tavimond::desktop
