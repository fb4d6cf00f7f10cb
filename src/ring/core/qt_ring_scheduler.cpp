/*
 * Turns delays into one-shot Qt timers, kept by handle until they fire or are cancelled. Handles
 * count up from 1, so 0 is free to mean no timer.
 */
#include "ring/core/qt_ring_scheduler.hpp"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velnora {

QtRingScheduler::QtRingScheduler() = default;

QtRingScheduler::~QtRingScheduler() {
  for (auto& [handle, timer] : timers_) delete timer;
}

RingScheduler::Handle QtRingScheduler::after(double seconds, std::function<void()> work) {
  const Handle handle = ++next_;
  auto* timer = new QTimer(&context_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, &context_, [this, handle, timer, work = std::move(work)] {
    // The entry goes before the work runs, so work that cancels its own handle finds nothing. The
    // timer is still emitting here, hence deleteLater.
    timers_.erase(handle);
    timer->deleteLater();
    work();
  });
  timers_.emplace(handle, timer);
  timer->start(static_cast<int>(std::lround(std::max(seconds, 0.0) * 1000)));
  return handle;
}

void QtRingScheduler::cancel(Handle handle) {
  const auto it = timers_.find(handle);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
}

}  // namespace velnora
