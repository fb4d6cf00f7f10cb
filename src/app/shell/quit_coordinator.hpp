#pragma once

// What quitting means while a describe run or a save into photo files is under way: the request is
// answered once, as soon as the work has ended (the run's current photo finished or cancelled, every
// file of the save written) or after the limit, whichever comes first. The limit cuts a describe run
// short, never a save the user asked for: while `saving` holds, the answer waits for the save's end.
// With no such work the answer is immediate. The answer is always "quit": a quit during a run is delayed,
// never refused. Every path to quitting (Quit, closing the last window, SIGTERM, SIGINT) comes through here.
// Loop thread only; no toolkit.

#include <chrono>
#include <functional>
#include <memory>

#include "app/model/event_loop.hpp"

namespace tavimond::app {

class QuitCoordinator {
 public:
  // Ends the work (cancels the run, lets the save finish) and calls `ended` on the loop once it has
  // ended (the model's endWorkForQuit).
  using EndRun = std::function<void(std::function<void()> ended)>;

  // `running`: whether such work is under way (the model's busy()); `saving`: whether a save into
  // photo files is (the model's savingPhotos()).
  QuitCoordinator(EventLoop& loop, std::function<bool()> running, EndRun endRun,
                  std::function<bool()> saving = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Asks to quit; `reply` runs once for this request. A request while one waits joins it: both
  // replies run at the one answer.
  void requestQuit(std::function<void()> reply);
  bool waiting() const { return pending_ != nullptr; }

 private:
  struct Pending;

  void atLimit(const std::shared_ptr<Pending>& pending);
  void answer(const std::shared_ptr<Pending>& pending);

  EventLoop& loop_;
  std::function<bool()> running_;
  EndRun endRun_;
  std::function<bool()> saving_;
  std::chrono::milliseconds limit_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace tavimond::app
