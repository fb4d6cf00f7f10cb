/*
 * Asks the cache for a picture only once the widget is visible, and paints a placeholder until it
 * comes. setPath drops the old request and picture; load asks anew unless a request is still
 * pending. The answer lands in image_ and causes a repaint.
 */
#include "app/desktop/list/thumbnail.hpp"

#include <QPainter>
#include <QPainterPath>

namespace tavimond::desktop {

Thumbnail::Thumbnail(ThumbnailCache& cache, int side, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), cache_(cache), side_(side), radius_(cornerRadius) {}

void Thumbnail::setPath(const std::string& path) {
  if (path == path_) return;
  ticket_.cancel();
  path_ = path;
  image_ = {};
  update();
  if (isVisible()) load();
}

void Thumbnail::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (image_.isNull()) load();
}

void Thumbnail::load() {
  if (path_.empty() || ticket_.pending()) return;
  const std::string asked = path_;
  ticket_ = cache_.request(path_, side_, this, [this, asked](const QImage& image) {
    // A cancelled request is still answered if its decoding had begun, perhaps for an older path.
    if (asked != path_) return;
    image_ = image;
    update();
  });
}

void Thumbnail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), radius_, radius_);
  painter.setClipPath(clip);
  QColor placeholder = palette().color(QPalette::WindowText);
  placeholder.setAlphaF(0.1);
  painter.fillRect(rect(), placeholder);
  if (image_.isNull()) return;
  // A 300 x 400 picture in a 56 x 42 widget becomes 56 x 74 at y = -16, losing 16 above and below.
  const QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatioByExpanding);
  const QRect target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                     size.height());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image_);
}

}  // namespace tavimond::desktop
