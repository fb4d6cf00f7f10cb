#pragma once

// The floating panel that shows the ring, and the view inside it that is the drag's drop target.
//
// `RingPanel` is a frameless square top-level window above every other window: override-redirect on
// X11 (no window manager places, decorates or focuses it; it is raised at every show), and it takes
// no focus unless `allowsKey` is set for a keyboard choice. It draws a translucent disc of the outer
// radius behind the ring; without a compositor its window is cut to the disc of radius outer + margin
// and the band around the ring is painted in the window colour (transparency needs a compositor).
//
// `RingHostingView` is the ring view as a drop target for files: it reports each drag movement to the
// controller as a point from the ring centre with y up, answers copy (or link when the source allows
// no copy, else nothing) over a segment only, hands a drop to the controller, and reports a drag that
// leaves the panel (a release over the centre arrives as a leave too).
//
// `RingWidgetSurface` is the controller's surface over these two. Main thread only.

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "ring/core/ring_controller.hpp"
#include "ring/core/ring_ports.hpp"
#include "ring/ui/ring_view.hpp"

class QMimeData;

namespace velnora {

class X11Session;

// The local file URLs a drag carries, in its order; none for a drag without files.
QList<QUrl> ringFileURLs(const QMimeData* mime);

class RingHostingView : public RingView {
  Q_OBJECT

 public:
  RingHostingView(RingController& controller, RingAppearance appearance, QWidget* parent = nullptr);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QPointF fromCentre(QPointF point) const;

  RingController& controller_;  // owns the panel and therefore this view
};

class RingPanel : public QWidget {
  Q_OBJECT

 public:
  // `masked`: cut the window to the hit disc (for X servers without a compositor).
  RingPanel(RingController& controller, RingAppearance appearance, bool masked);

  RingHostingView& hosting() const { return *hosting_; }
  bool allowsKey() const { return allowsKey_; }
  void setAllowsKey(bool allowsKey);

  std::function<bool(int key)> onKey;
  std::function<void()> onCancel;
  std::function<void()> onResignKey;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  RingHostingView* hosting_;
  bool masked_;
  bool allowsKey_ = false;
};

class RingWidgetSurface final : public QObject, public RingSurface {
 public:
  // `anyPlatform`: place the panel on platforms other than X11 too (the offscreen platform in tests).
  RingWidgetSurface(RingController& controller, RingAppearance appearance, X11Session* x11, bool anyPlatform);
  ~RingWidgetSurface() override;

  // A factory for the controller's ports.
  static RingSurfaceFactory factory(RingAppearance appearance, X11Session* x11, bool anyPlatform = false);

  RingPanel& panel() const { return *panel_; }

  bool canPlace() const override;
  void place(const QRectF& frame) override;
  void showForDrag() override;
  void showForChoice() override;
  void hide() override;
  void announce(const QString& text) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<RingPanel> panel_;
  bool anyPlatform_;
  bool watchingClicks_ = false;
};

}  // namespace velnora
