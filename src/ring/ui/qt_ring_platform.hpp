#pragma once

// The desktop for the ring controller through Qt and the ring's X connection: screens in logical pixels
// from Qt; drags and the left button from X. Without an X session no drag is ever new and the button
// reads as released.

#include "ring/core/ring_ports.hpp"

namespace velnora {

class X11Session;

class QtRingPlatform final : public RingPlatform {
 public:
  explicit QtRingPlatform(X11Session* x11) : x11_(x11) {}

  std::uint64_t dragChangeCount() override;
  bool leftButtonDown() override;
  QList<Screen> screens() override;

 private:
  X11Session* x11_;
};

}  // namespace velnora
