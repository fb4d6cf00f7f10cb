#pragma once

// The ports through which the ring controller meets the platform, so that it needs no toolkit and runs
// on a virtual clock in tests. Coordinates are global logical pixels with y growing downwards.

#include <QList>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace velnora {

class RingController;

// The desktop as the ring sees it.
class RingPlatform {
 public:
  struct Screen {
    QRectF frame;    // the whole screen
    QRectF visible;  // the screen less panels and docks
  };

  virtual ~RingPlatform() = default;
  // Identifies one drag: it changes whenever a new drag takes the drag selection.
  virtual std::uint64_t dragChangeCount() = 0;
  // Whether the left mouse button is down anywhere on the desktop (another program's drag included).
  virtual bool leftButtonDown() = 0;
  // The screens in the system's order; the first is the primary one.
  virtual QList<Screen> screens() = 0;
};

// Delayed work on the main thread. A handle is never 0; cancelling an unknown or finished handle does
// nothing.
class RingScheduler {
 public:
  using Handle = std::uint64_t;

  virtual ~RingScheduler() = default;
  // Runs `work` once, `seconds` from now; 0 means the next turn of the event loop.
  virtual Handle after(double seconds, std::function<void()> work) = 0;
  virtual void cancel(Handle handle) = 0;
};

// The floating panel that shows the ring, made on the first presentation and kept afterwards.
class RingSurface {
 public:
  virtual ~RingSurface() = default;
  // Whether the panel can be placed at a point on this platform at all.
  virtual bool canPlace() const = 0;
  // Moves the panel to `frame` (a square around the ring centre) without showing it.
  virtual void place(const QRectF& frame) = 0;
  // Raises the panel over every window without taking the keyboard focus.
  virtual void showForDrag() = 0;
  // Shows the panel with the keyboard focus; clicks of this program outside it call `onOutsideClick`.
  virtual void showForChoice() = 0;
  virtual void hide() = 0;
  // Reads `text` out to assistive technology.
  virtual void announce(const QString& text) = 0;

  // Wired by the controller: a key press (a Qt::Key) answering whether it was consumed; the cancel
  // command; the panel lost the keyboard focus; a click of this program outside the panel.
  std::function<bool(int key)> onKey;
  std::function<void()> onCancel;
  std::function<void()> onResignKey;
  std::function<void()> onOutsideClick;
};

// Makes the surface for a controller, on its first presentation.
using RingSurfaceFactory = std::function<std::unique_ptr<RingSurface>(RingController& controller)>;

}  // namespace velnora
