#pragma once

// Makes any widget a drop target for files that opens the ring: while files are dragged over it with the
// ring's modifier held (asked of the keyboard itself, since the drag's source holds it), each entry or
// movement asks the controller to present the ring at the pointer; the controller refuses while the
// ring is shown and, after it closed or refused, for the rest of that drag. A drop on the widget itself
// is a plain drop: the drag's local file URLs, folders given a trailing slash, go to `onPlainDrop` (not
// called when none remain). Drags without local files are not accepted. `isTargeted`, when given, is
// told true while a file drag is over the widget and false when it leaves or drops.
//
// Installed as an event filter on the widget, which it turns into a drop target; it lives as a child of
// that widget. Main thread only.

#include <QList>
#include <QObject>
#include <QPointF>
#include <QUrl>

#include <cstdint>
#include <functional>

#include "ring/core/ring_controller.hpp"

class QWidget;
class QMimeData;

namespace velnora {

class RingDropDelegate : public QObject {
  Q_OBJECT

 public:
  using PlainDrop = std::function<void(const QList<QUrl>& urls)>;
  using Targeted = std::function<void(bool targeted)>;
  // The ring flags (RingSettings' bits) held on the keyboard now.
  using Modifiers = std::function<std::uint32_t()>;

  RingDropDelegate(QWidget& widget, RingController& controller, PlainDrop onPlainDrop,
                   Targeted isTargeted = {});

  // Replaces the keyboard query (tests on platforms without a keyboard).
  void setModifiers(Modifiers modifiers) { modifiers_ = std::move(modifiers); }
  static std::uint32_t keyboardFlags();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void openIfHeld(const QMimeData* mime);
  void plainDrop(const QMimeData* mime);

  RingController& controller_;
  PlainDrop onPlainDrop_;
  Targeted isTargeted_;
  Modifiers modifiers_ = keyboardFlags;
};

}  // namespace velnora
