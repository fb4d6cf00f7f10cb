#include "app/shell/quit_coordinator.hpp"

#include <utility>
#include <vector>

namespace tavimond::app {

struct QuitCoordinator::Pending {
  std::vector<std::function<void()>> replies;
  EventLoop::TimerId limitTimer = 0;
  bool answered = false;
};

QuitCoordinator::QuitCoordinator(EventLoop& loop, std::function<bool()> running, EndRun endRun,
                                 std::chrono::milliseconds limit)
    : loop_(loop), running_(std::move(running)), endRun_(std::move(endRun)), limit_(limit) {}

void QuitCoordinator::requestQuit(std::function<void()> reply) {
  if (pending_) {
    pending_->replies.push_back(std::move(reply));
    return;
  }
  if (!running_ || !running_()) {
    reply();
    return;
  }
  auto pending = std::make_shared<Pending>();
  pending->replies.push_back(std::move(reply));
  pending_ = pending;
  // The first of the two to come answers; the other finds the request answered.
  const auto answer = [this, pending] {
    if (pending->answered) return;
    pending->answered = true;
    if (pending_ == pending) pending_.reset();
    loop_.cancel(pending->limitTimer);
    for (auto& r : pending->replies) r();
  };
  pending->limitTimer = loop_.startTimer(limit_, answer);
  endRun_(answer);
}

}  // namespace tavimond::app
