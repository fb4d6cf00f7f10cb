#include "app/desktop/shell/qt_event_loop.hpp"

#include <QMetaObject>
#include <QTimer>

namespace tavimond::desktop {

QtEventLoop::QtEventLoop() = default;

QtEventLoop::~QtEventLoop() = default;  // the timers are children of the context

void QtEventLoop::post(Task task) {
  QMetaObject::invokeMethod(
      &context_, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

app::EventLoop::TimerId QtEventLoop::startTimer(std::chrono::milliseconds delay, Task task) {
  const TimerId id = nextTimer_++;
  auto* timer = new QTimer(&context_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, &context_, [this, id, task = std::move(task)] {
    cancel(id);  // gone before the task runs: the task may start a timer of its own
    task();
  });
  timers_.emplace(id, timer);
  timer->start(delay);
  return id;
}

void QtEventLoop::cancel(TimerId timer) {
  const auto found = timers_.find(timer);
  if (found == timers_.end()) return;
  found->second->stop();
  found->second->deleteLater();
  timers_.erase(found);
}

}  // namespace tavimond::desktop
