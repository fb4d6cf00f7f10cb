#pragma once

// The sidebar's list of the batch: one row per record in batch order, its selection the model's.
// A plain list of file names for now; the photo list with thumbnails and badges takes its place.

#include <QListWidget>

namespace tavimond::desktop {

class AppModelQt;

class PhotoList final : public QListWidget {
  Q_OBJECT

 public:
  explicit PhotoList(AppModelQt& model, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void reload();
  void showSelection();
  void takeSelection();

  AppModelQt& model_;
  bool syncing_ = false;  // set while the list follows the model, so that it does not write back
};

}  // namespace tavimond::desktop
