#pragma once

// A small picture of an image file from the thumbnail cache: a grey placeholder until the picture
// arrives, then the picture scaled to fill the widget (keeping its aspect ratio), clipped to a rounded
// rectangle. A picture that could not be made is asked again the next time the widget is shown.

#include <QWidget>
#include <string>

#include "app/desktop/list/thumbnail_cache.hpp"

namespace tavimond::desktop {

class Thumbnail final : public QWidget {
  Q_OBJECT

 public:
  Thumbnail(ThumbnailCache& cache, int side, qreal cornerRadius, QWidget* parent = nullptr);

  void setPath(const std::string& path);
  const std::string& path() const { return path_; }
  bool hasImage() const { return !image_.isNull(); }
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void load();

  ThumbnailCache& cache_;
  const int side_;
  const qreal radius_;
  std::string path_;
  QImage image_;
  ThumbnailCache::Ticket ticket_;
};

}  // namespace tavimond::desktop
