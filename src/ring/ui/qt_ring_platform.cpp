/*
 * Answers the controller's questions about drags, the left button and the screens on request,
 * passing each to the X session or to Qt and caching none of the results.
 */
#include "ring/ui/qt_ring_platform.hpp"

#include <QGuiApplication>
#include <QScreen>

#include "ring/ui/x11_session.hpp"

namespace velnora {

std::uint64_t QtRingPlatform::dragChangeCount() { return x11_ ? x11_->dragChangeCount() : 0; }

bool QtRingPlatform::leftButtonDown() { return x11_ && x11_->leftButtonDown(); }

QList<RingPlatform::Screen> QtRingPlatform::screens() {
  QList<Screen> result;
  for (const auto* screen : QGuiApplication::screens()) {
    result << Screen{QRectF(screen->geometry()), QRectF(screen->availableGeometry())};
  }
  return result;
}

}  // namespace velnora
