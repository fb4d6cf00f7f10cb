#pragma once

// Test doubles for the ring controller's ports: a desktop with one 1440 × 900 screen, a drag counter and a
// button; a scheduler on a virtual clock; a surface that records what was asked of it.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <utility>

#include "ring/core/ring_ports.hpp"

namespace velnora::testing {

class FakePlatform final : public RingPlatform {
 public:
  std::uint64_t dragChangeCount() override { return drag; }
  bool leftButtonDown() override { return buttonDown; }
  QList<Screen> screens() override { return screenList; }

  std::uint64_t drag = 1;
  bool buttonDown = true;
  QList<Screen> screenList{{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900)}};
};

class VirtualScheduler final : public RingScheduler {
 public:
  Handle after(double seconds, std::function<void()> work) override {
    const Handle handle = ++next_;
    pending_.emplace(std::make_tuple(now_ + seconds, handle), std::move(work));
    return handle;
  }
  void cancel(Handle handle) override {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (std::get<1>(it->first) == handle) {
        pending_.erase(it);
        return;
      }
    }
  }
  // Runs everything due up to `seconds` from now, in time order, and moves the clock there.
  void advance(double seconds) {
    const double end = now_ + seconds;
    while (!pending_.empty() && std::get<0>(pending_.begin()->first) <= end + 1e-9) {
      auto node = pending_.extract(pending_.begin());
      now_ = std::max(now_, std::get<0>(node.key()));
      node.mapped()();
    }
    now_ = end;
  }
  void nextTurn() { advance(0); }
  double now() const { return now_; }
  std::size_t pendingCount() const { return pending_.size(); }

 private:
  std::map<std::tuple<double, Handle>, std::function<void()>> pending_;
  double now_ = 0;
  Handle next_ = 0;
};

class RecordingSurface final : public RingSurface {
 public:
  explicit RecordingSurface(QStringList& log) : log_(log) {}
  bool canPlace() const override { return true; }
  void place(const QRectF& to) override {
    frame = to;
    log_ << QStringLiteral("place %1,%2 %3x%4").arg(to.x()).arg(to.y()).arg(to.width()).arg(to.height());
  }
  void showForDrag() override { log_ << "show drag"; }
  void showForChoice() override { log_ << "show choice"; }
  void hide() override { log_ << "hide"; }
  void announce(const QString& text) override { log_ << "announce " + text; }

  QRectF frame;

 private:
  QStringList& log_;
};

}  // namespace velnora::testing
