#pragma once

// Opens the ring while files are dragged in any other program. It counts the presses of the left button
// anywhere on the desktop and, while the button is down, each movement: when the ring is enabled and not
// shown, the ring's modifier is held and a new drag has taken the drag selection since the press, it reads
// the drag's files and asks the controller to present the ring at the pointer. Each drag is tried until
// the ring was asked to open (refused or not), or until 20 reads found no files; then nothing happens
// until the next press. One read is under way at a time; movements during a read do nothing.
//
// A monitor that is lost (the display connection gone) stops the trigger. Main thread only. The trigger owns
// its monitor; destroying it drops any answer still to come.

#include <cstdint>
#include <memory>

#include "ring/core/ring_controller.hpp"
#include "ring/global/drag_monitor.hpp"

namespace velnora {

class GlobalDragTrigger {
 public:
  static constexpr int maxEmptyReads = 20;

  GlobalDragTrigger(RingController& controller, std::unique_ptr<DragMonitor> monitor);
  ~GlobalDragTrigger();
  GlobalDragTrigger(const GlobalDragTrigger&) = delete;
  GlobalDragTrigger& operator=(const GlobalDragTrigger&) = delete;

  // Installs the monitor; does nothing while running. The drag under way at this moment is not new.
  void start();
  // Removes the monitor; does nothing when stopped.
  void stop();
  bool isRunning() const { return running_; }

  int readsThisDrag() const { return readsThisDrag_; }

 private:
  void leftDown(std::uint64_t dragCountAtPress);
  void leftDragged();
  void filesRead(std::uint64_t press, const QList<QUrl>& files);

  RingController& controller_;
  std::unique_ptr<DragMonitor> monitor_;
  std::shared_ptr<GlobalDragTrigger*> self_;  // answers of reads reach the trigger only while it lives
  bool running_ = false;
  std::uint64_t countAtMouseDown_ = 0;
  std::uint64_t press_ = 0;  // which press the current drag follows
  int readsThisDrag_ = 0;
  bool doneThisDrag_ = false;
  bool reading_ = false;
};

}  // namespace velnora
