#pragma once

// The ring's delayed work on the Qt event loop of the thread that makes the scheduler (the main thread).
// Destroying the scheduler cancels whatever is still pending.

#include <QObject>

#include <map>
#include <memory>

#include "ring/core/ring_ports.hpp"

class QTimer;

namespace velnora {

class QtRingScheduler final : public RingScheduler {
 public:
  QtRingScheduler();
  ~QtRingScheduler() override;

  Handle after(double seconds, std::function<void()> work) override;
  void cancel(Handle handle) override;

 private:
  QObject context_;
  std::map<Handle, QTimer*> timers_;
  Handle next_ = 0;
};

}  // namespace velnora
