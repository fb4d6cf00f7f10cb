#pragma once

// The application model's event loop on Qt's: posted work and timers run on the GUI thread, in the
// order posted. `post` is safe from any thread (a queued call to an object of the GUI thread).

#include <QObject>

#include <cstdint>
#include <map>

#include "app/model/event_loop.hpp"

class QTimer;

namespace tavimond::desktop {

class QtEventLoop final : public app::EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  void post(Task task) override;
  TimerId startTimer(std::chrono::milliseconds delay, Task task) override;
  void cancel(TimerId timer) override;

 private:
  QObject context_;  // lives on the GUI thread; owns the timers and receives posted calls
  std::map<TimerId, QTimer*> timers_;
  TimerId nextTimer_ = 1;
};

}  // namespace tavimond::desktop
