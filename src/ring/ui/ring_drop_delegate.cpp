/*
 * Filters one widget's drag events and turns them into either a ring opened under the pointer or a
 * plain drop of files. Enter and move events both go through `openIfHeld`, which checks the
 * controller's state, the modifier and the files before it presents the ring. A drop first looks
 * at whether the ring is up in drag mode, and only otherwise reaches `onPlainDrop_`.
 */
#include "ring/ui/ring_drop_delegate.hpp"

#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QWidget>

#include "ring/ui/ring_panel.hpp"

namespace velnora {

RingDropDelegate::RingDropDelegate(QWidget& widget, RingController& controller, PlainDrop onPlainDrop,
                                   Targeted isTargeted)
    : QObject(&widget),
      controller_(controller),
      onPlainDrop_(std::move(onPlainDrop)),
      isTargeted_(std::move(isTargeted)) {
  // Qt sends drag events only to widgets that accept drops, so without this the filter would see
  // none.
  widget.setAcceptDrops(true);
  widget.installEventFilter(this);
}

std::uint32_t RingDropDelegate::keyboardFlags() {
  const auto held = QGuiApplication::queryKeyboardModifiers();
  std::uint32_t flags = 0;
  if (held & Qt::ControlModifier) flags |= RingSettings::controlFlag;
  if (held & Qt::AltModifier) flags |= RingSettings::optionFlag;
  if (held & Qt::ShiftModifier) flags |= RingSettings::shiftFlag;
  return flags;
}

bool RingDropDelegate::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* enter = static_cast<QDragEnterEvent*>(event);
      if (ringFileURLs(enter->mimeData()).isEmpty()) {
        enter->ignore();
        // Returning true keeps the event from the widget's own handlers, for a refused drag too.
        return true;
      }
      enter->setDropAction(Qt::CopyAction);
      enter->accept();
      if (isTargeted_) isTargeted_(true);
      openIfHeld(enter->mimeData());
      return true;
    }
    case QEvent::DragMove: {
      auto* move = static_cast<QDragMoveEvent*>(event);
      // Asked again at each movement, so that pressing the modifier midway through a drag still
      // opens the ring.
      openIfHeld(move->mimeData());
      move->setDropAction(Qt::CopyAction);
      move->accept();
      return true;
    }
    case QEvent::DragLeave:
      if (isTargeted_) isTargeted_(false);
      event->accept();
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // Cleared before the ring is looked at, so that both outcomes of the drop end the targeted
      // state.
      if (isTargeted_) isTargeted_(false);
      if (controller_.isPresented() && controller_.mode() == RingModel::Mode::drag) {
        // Released before the drag reached the ring that opened under the pointer: X11 names the new
        // target only at the next movement. The user dropped on the ring, not on the window.
        drop->ignore();
        controller_.dragEnded();
        return true;
      }
      plainDrop(drop->mimeData());
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      return true;
    }
    default: return false;
  }
}

void RingDropDelegate::openIfHeld(const QMimeData* mime) {
  if (controller_.isPresented() || !controller_.settings().isEnabled()) return;
  if (!controller_.settings().isHeld(modifiers_())) return;
  const auto urls = ringFileURLs(mime);
  if (urls.isEmpty()) return;
  controller_.presentForDrag(QCursor::pos(), urls);
}

void RingDropDelegate::plainDrop(const QMimeData* mime) {
  QList<QUrl> urls;
  for (const auto& url : ringFileURLs(mime)) urls << RingController::markingFolders(url);
  if (!urls.isEmpty() && onPlainDrop_) onPlainDrop_(urls);
}

}  // namespace velnora
