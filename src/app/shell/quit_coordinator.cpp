#include "app/shell/quit_coordinator.hpp"

#include <utility>
#include <vector>

namespace tavimond::app {

struct QuitCoordinator::Pending {
  std::vector<std::function<void()>> replies;
  EventLoop::TimerId limitTimer = 0;
  bool answered = false;
};

namespace {

// How often the limit looks again while a save goes on past it.
constexpr std::chrono::milliseconds kSaveLook{250};

}  // namespace

QuitCoordinator::QuitCoordinator(EventLoop& loop, std::function<bool()> running, EndRun endRun,
                                 std::function<bool()> saving, std::chrono::milliseconds limit)
    : loop_(loop),
      running_(std::move(running)),
      endRun_(std::move(endRun)),
      saving_(std::move(saving)),
      limit_(limit) {}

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
  pending->limitTimer = loop_.startTimer(limit_, [this, pending] { atLimit(pending); });
  endRun_([this, pending] { answer(pending); });
}

void QuitCoordinator::atLimit(const std::shared_ptr<Pending>& pending) {
  if (pending->answered) return;
  // A save is still writing the user's files: looked at again until it has ended (a describe run that
  // does not end beside it must not hold the answer).
  if (saving_ && saving_()) {
    pending->limitTimer = loop_.startTimer(kSaveLook, [this, pending] { atLimit(pending); });
    return;
  }
  answer(pending);
}

void QuitCoordinator::answer(const std::shared_ptr<Pending>& pending) {
  if (pending->answered) return;
  pending->answered = true;
  if (pending_ == pending) pending_.reset();
  loop_.cancel(pending->limitTimer);
  for (auto& r : pending->replies) r();
}

}  // namespace tavimond::app
