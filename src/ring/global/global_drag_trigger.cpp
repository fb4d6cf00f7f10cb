#include "ring/global/global_drag_trigger.hpp"

#include <utility>

namespace velnora {

GlobalDragTrigger::GlobalDragTrigger(RingController& controller, std::unique_ptr<DragMonitor> monitor)
    : controller_(controller),
      monitor_(std::move(monitor)),
      self_(std::make_shared<GlobalDragTrigger*>(this)) {}

GlobalDragTrigger::~GlobalDragTrigger() {
  *self_ = nullptr;
  stop();
}

void GlobalDragTrigger::start() {
  if (running_) return;
  countAtMouseDown_ = controller_.dragChangeCount();
  std::weak_ptr<GlobalDragTrigger*> weak = self_;
  running_ = monitor_->install({
      .leftDown =
          [weak](std::uint64_t count) {
            if (const auto self = weak.lock(); self && *self) (*self)->leftDown(count);
          },
      .leftDragged =
          [weak] {
            if (const auto self = weak.lock(); self && *self) (*self)->leftDragged();
          },
      .lost =
          [weak] {
            if (const auto self = weak.lock(); self && *self) (*self)->running_ = false;
          },
  });
}

void GlobalDragTrigger::stop() {
  if (!running_) return;
  monitor_->remove();
  running_ = false;
}

void GlobalDragTrigger::leftDown(std::uint64_t dragCountAtPress) {
  countAtMouseDown_ = dragCountAtPress;
  ++press_;
  readsThisDrag_ = 0;
  doneThisDrag_ = false;
}

void GlobalDragTrigger::leftDragged() {
  if (doneThisDrag_ || reading_) return;
  // Nothing counts here, so that the ring still opens when the key is pressed later in the drag.
  const RingSettings& settings = controller_.settings();
  if (!settings.isEnabled() || controller_.isPresented() || !settings.isHeld(monitor_->modifierFlags()))
    return;
  // No drag has taken the selection since the press: the button is only held while moving.
  if (controller_.dragChangeCount() == countAtMouseDown_) return;
  ++readsThisDrag_;
  reading_ = true;
  std::weak_ptr<GlobalDragTrigger*> weak = self_;
  const std::uint64_t press = press_;
  monitor_->readFiles([weak, press](QList<QUrl> files) {
    if (const auto self = weak.lock(); self && *self) (*self)->filesRead(press, files);
  });
}

void GlobalDragTrigger::filesRead(std::uint64_t press, const QList<QUrl>& files) {
  reading_ = false;
  if (press != press_ || doneThisDrag_) return;  // an answer about an earlier drag
  if (!files.isEmpty()) {
    // A refusal ends this drag's attempts too.
    doneThisDrag_ = true;
    controller_.presentForDrag(monitor_->pointer(), files);
  } else if (readsThisDrag_ >= maxEmptyReads) {
    doneThisDrag_ = true;
  }
}

}  // namespace velnora
