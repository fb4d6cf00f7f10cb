/*
 * Puts the ring on screen and feeds it drags, keys and clicks. `RingWidgetSurface` owns a
 * `RingPanel`, whose child `RingHostingView` passes drag events to the controller while the panel
 * paints the backdrop and handles keys. Keys, cancelling and loss of activation go through the
 * panel's callbacks to the surface, which forwards them to its own handlers. Showing the ring for
 * a choice also filters the whole application's events for clicks outside, until the surface is
 * hidden or destroyed.
 */
#include "ring/ui/ring_panel.hpp"

#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <cmath>

#include "ring/ui/x11_session.hpp"

namespace velnora {

namespace {

// Copy when the source allows it, else link; X11 knows no generic operation.
Qt::DropAction operationFor(Qt::DropActions possible) {
  // A source offering move and link gets link; one offering only a move gets `IgnoreAction`, which
  // the callers treat as a refusal.
  if (possible & Qt::CopyAction) return Qt::CopyAction;
  if (possible & Qt::LinkAction) return Qt::LinkAction;
  return Qt::IgnoreAction;
}

}  // namespace

QList<QUrl> ringFileURLs(const QMimeData* mime) {
  QList<QUrl> files;
  if (!mime || !mime->hasUrls()) return files;
  for (const auto& url : mime->urls()) {
    if (url.isLocalFile()) files << url;
  }
  return files;
}

RingHostingView::RingHostingView(RingController& controller, RingAppearance appearance, QWidget* parent)
    : RingView(controller.model(), false, appearance, parent), controller_(controller) {
  setAcceptDrops(true);
}

QPointF RingHostingView::fromCentre(QPointF point) const {
  // For a 300 by 300 view the centre is (150, 150), where the integer `QRect::center()` would give
  // (149, 149). The point (200, 100) becomes (50, 50): right of the centre and above it.
  const QPointF mid = QRectF(rect()).center();
  return QPointF(point.x() - mid.x(), mid.y() - point.y());
}

void RingHostingView::dragEnterEvent(QDragEnterEvent* event) {
  // Accepted only to keep the movements coming; each movement answers for itself.
  if (ringFileURLs(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->accept();
}

void RingHostingView::dragMoveEvent(QDragMoveEvent* event) {
  // Tracked before the action is checked, so the controller hears of a movement even when the
  // answer is a refusal.
  const auto segment = controller_.track(fromCentre(event->position()));
  const auto operation = operationFor(event->possibleActions());
  if (!segment || operation == Qt::IgnoreAction) {
    event->ignore();
    return;
  }
  // `accept()` alone would leave Qt's proposed action in place, which could be a move.
  event->setDropAction(operation);
  event->accept();
}

void RingHostingView::dragLeaveEvent(QDragLeaveEvent* event) {
  controller_.dragExited();
  event->accept();
}

void RingHostingView::dropEvent(QDropEvent* event) {
  const auto operation = operationFor(event->possibleActions());
  // The target is the segment the controller has highlighted, not one worked out from the drop's
  // own position.
  if (!controller_.highlightedIndex() || operation == Qt::IgnoreAction) {
    event->ignore();
    controller_.dragEnded();
    return;
  }
  // The source is told of a copy or link only when the controller takes the files.
  if (controller_.drop(ringFileURLs(event->mimeData()))) {
    event->setDropAction(operation);
    event->accept();
  } else {
    event->ignore();
  }
}

RingPanel::RingPanel(RingController& controller, RingAppearance appearance, bool masked)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint),
      hosting_(new RingHostingView(controller, appearance, this)),
      masked_(masked) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowTitle(QStringLiteral("Ring"));
  // The panel and the view share one size and origin, so the mask and the backdrop, both centred
  // on the panel, line up with the ring.
  setFixedSize(hosting_->size());
  hosting_->move(0, 0);
  if (masked) {
    const auto& g = controller.model().geometry();
    const int reach = static_cast<int>(std::ceil(g.outerRadius + g.margin));
    // The integer centre of a 300 pixel square is (149, 149), so one is added to reach (150, 150).
    // With a reach of 140 the ellipse then fills the square from 10 to 290 on both axes.
    const QPoint c = rect().center() + QPoint(1, 1);
    setMask(QRegion(QRect(c.x() - reach, c.y() - reach, 2 * reach, 2 * reach), QRegion::Ellipse));
  }
}

void RingPanel::setAllowsKey(bool allowsKey) {
  // Changing a window flag makes Qt hide the widget, so an unchanged setting must return early to
  // leave a visible panel up, and callers must call `show()` after a change.
  if (allowsKey == allowsKey_) return;
  allowsKey_ = allowsKey;
  setWindowFlag(Qt::WindowDoesNotAcceptFocus, !allowsKey);
  setAttribute(Qt::WA_ShowWithoutActivating, !allowsKey);
}

void RingPanel::paintEvent(QPaintEvent*) {
  // The backdrop: a translucent disc of the outer radius; the band around it stays clear.
  const auto& g = hosting_->model().geometry();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Source mode replaces the pixels, alpha included; blending a transparent colour over them would
  // change nothing.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // Without a compositor the server shows colours, not their alpha: the hit band inside the window's
  // disc-shaped cut is then painted opaque in the window colour, never left transparent (black).
  painter.fillRect(rect(), masked_ ? palette().color(QPalette::Window) : QColor(Qt::transparent));
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (masked_) {
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.25f);
    painter.setPen(QPen(edge, 1));
    // If radius and margin add up to 140, the 1 pixel pen runs along 139.5 and covers 139 to 140,
    // so the mask does not cut it.
    painter.drawEllipse(QRectF(rect()).center(), g.outerRadius + g.margin - 0.5,
                        g.outerRadius + g.margin - 0.5);
  }
  QColor disc = palette().color(QPalette::Window);
  disc.setAlphaF(0.92f);
  painter.setPen(Qt::NoPen);
  painter.setBrush(disc);
  // Set after the fill and the edge, so only the disc fades: at an openness of 0.5 its alpha is
  // 0.5 × 0.92 = 0.46.
  painter.setOpacity(hosting_->openness());
  painter.drawEllipse(QRectF(rect()).center(), g.outerRadius, g.outerRadius);
}

void RingPanel::keyPressEvent(QKeyEvent* event) {
  // `onKey` is asked first, so a handler that takes Escape keeps it from cancelling.
  if (onKey && onKey(event->key())) {
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape && onCancel) {
    onCancel();
    return;
  }
  QWidget::keyPressEvent(event);
}

void RingPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Qt sends this event when the window gains activation as well as when it loses it; only the
  // loss is reported.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow() && onResignKey) onResignKey();
}

RingWidgetSurface::RingWidgetSurface(RingController& controller, RingAppearance appearance, X11Session* x11,
                                     bool anyPlatform)
    : panel_(std::make_unique<RingPanel>(controller, appearance, x11 && !x11->compositorRunning())),
      anyPlatform_(anyPlatform) {
  // The surface's handlers are looked up at each call, so they can be set after construction. An
  // unset `onKey` counts as not handled, which lets Escape go on to `onCancel`.
  panel_->onKey = [this](int key) { return onKey && onKey(key); };
  panel_->onCancel = [this] {
    if (onCancel) onCancel();
  };
  panel_->onResignKey = [this] {
    if (onResignKey) onResignKey();
  };
  // The opening animation repaints the backdrop too.
  connect(&controller.model(), &RingModel::changed, panel_.get(), qOverload<>(&QWidget::update));
}

RingWidgetSurface::~RingWidgetSurface() {
  if (watchingClicks_) qApp->removeEventFilter(this);
}

RingSurfaceFactory RingWidgetSurface::factory(RingAppearance appearance, X11Session* x11, bool anyPlatform) {
  // The session pointer is kept as it is and used whenever a surface is made, so a session given
  // here must still exist then. Whether to mask is decided anew for each surface.
  return [appearance, x11, anyPlatform](RingController& controller) -> std::unique_ptr<RingSurface> {
    return std::make_unique<RingWidgetSurface>(controller, appearance, x11, anyPlatform);
  };
}

bool RingWidgetSurface::canPlace() const {
  // `xcb` is Qt's X11 platform; on others, such as Wayland, a program may be unable to position
  // its own windows.
  return anyPlatform_ || QGuiApplication::platformName() == QLatin1String("xcb");
}

void RingWidgetSurface::place(const QRectF& frame) {
  // Rounds to the nearest pixel: 100.6 becomes 101, where a plain cast would give 100.
  panel_->move(QPoint(static_cast<int>(std::lround(frame.x())), static_cast<int>(std::lround(frame.y()))));
}

void RingWidgetSurface::showForDrag() {
  panel_->setAllowsKey(false);
  panel_->show();
  panel_->raise();
}

void RingWidgetSurface::showForChoice() {
  panel_->setAllowsKey(true);
  panel_->show();
  panel_->raise();
  panel_->activateWindow();
  if (!watchingClicks_) {
    qApp->installEventFilter(this);
    watchingClicks_ = true;
  }
}

void RingWidgetSurface::hide() {
  if (watchingClicks_) {
    qApp->removeEventFilter(this);
    watchingClicks_ = false;
  }
  panel_->hide();
}

void RingWidgetSurface::announce(const QString& text) {
  // The alert event carries no text of its own, so the name has to be set before it is sent.
  panel_->setAccessibleName(text);
  QAccessibleEvent event(panel_.get(), QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
}

bool RingWidgetSurface::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    const auto button = static_cast<QMouseEvent*>(event)->button();
    // An application-wide filter also sees presses sent to objects that are not widgets, such as
    // `QWindow`; the cast gives null for those and they are passed over.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && (button == Qt::LeftButton || button == Qt::RightButton) &&
        widget->window() != panel_.get() && onOutsideClick) {
      onOutsideClick();
    }
  }
  // The press is never consumed, so the widget that was clicked still receives it.
  return false;
}

}  // namespace velnora
