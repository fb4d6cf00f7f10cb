#pragma once

// How long the GUI thread is held, measured two ways while a benchmark turns Qt's event loop:
// - ProbedApplication times every event delivered on the GUI thread from the loop (nested deliveries
//   count in the outer one): the longest is the longest single step of GUI work;
// - GuiStallProbe posts a call to the GUI thread every `period` from a thread of its own and keeps the
//   longest time one waited to run: how long input would have waited.
// Both are reset by the benchmark before the part it measures.

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavimond::bench {

using GuiClock = std::chrono::steady_clock;

inline double millisecondsOf(GuiClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

class ProbedApplication final : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (QThread::currentThread() != thread() || depth_ > 0) {
      ++depth_;
      const bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    const QEvent::Type type = event->type();
    const auto start = GuiClock::now();
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    const double took = millisecondsOf(GuiClock::now() - start);
    if (took > longestStepMs) {
      longestStepMs = took;
      longestStepType = type;
    }
    return handled;
  }

  void resetSteps() {
    longestStepMs = 0;
    longestStepType = QEvent::None;
  }

  static ProbedApplication& instance() {
    return *static_cast<ProbedApplication*>(QCoreApplication::instance());
  }

  double longestStepMs = 0;
  QEvent::Type longestStepType = QEvent::None;

 private:
  thread_local static inline int depth_ = 0;
};

class GuiStallProbe {
 public:
  explicit GuiStallProbe(std::chrono::milliseconds period = std::chrono::milliseconds(2))
      : period_(period), thread_([this] { ping(); }) {}
  ~GuiStallProbe() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  GuiStallProbe(const GuiStallProbe&) = delete;
  GuiStallProbe& operator=(const GuiStallProbe&) = delete;

  // Read and reset on the GUI thread only.
  double longestWaitMs() const { return longestWaitMs_; }
  void reset() { longestWaitMs_ = 0; }

 private:
  void ping() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
      const auto sent = GuiClock::now();
      QMetaObject::invokeMethod(
          &receiver_,
          [this, sent] { longestWaitMs_ = std::max(longestWaitMs_, millisecondsOf(GuiClock::now() - sent)); },
          Qt::QueuedConnection);
    }
  }

  const std::chrono::milliseconds period_;
  QObject receiver_;  // of the GUI thread
  double longestWaitMs_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace tavimond::bench
