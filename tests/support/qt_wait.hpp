#pragma once

// Turning Qt's event loop in tests where no clock can be injected: the work runs on other threads or in
// other programs (a pool decoding thumbnails, a D-Bus peer, an X server). For Qt test programs only.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace tavimond::testing {

// Runs the events until `done` holds or `milliseconds` pass; returns whether `done` holds. The bound
// only ends a stuck run.
inline bool turnEventsUntil(const std::function<bool()>& done, int milliseconds = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

// Runs the events for `milliseconds`: lets two programs exchange their messages for a while.
inline void turnEventsFor(int milliseconds) {
  turnEventsUntil([] { return false; }, milliseconds);
}

}  // namespace tavimond::testing
