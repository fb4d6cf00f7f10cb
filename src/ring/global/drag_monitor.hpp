#pragma once

// The port through which the global drag trigger watches the whole desktop: the left button of every
// program, the keyboard's modifiers, the pointer, and the files of the drag under way. Main thread only.

#include <QList>
#include <QPointF>
#include <QUrl>

#include <cstdint>
#include <functional>

namespace velnora {

class DragMonitor {
 public:
  struct Handlers {
    // The left button went down anywhere; the platform's drag count as it stood at that moment (the
    // program that takes the press may start its drag before the press is reported).
    std::function<void(std::uint64_t dragCountAtPress)> leftDown;
    std::function<void()> leftDragged;  // the pointer moved with the left button down
    std::function<void()> lost;         // the platform stopped delivering for good
  };
  using FilesRead = std::function<void(QList<QUrl> files)>;

  virtual ~DragMonitor() = default;
  // Starts delivering events; false when the platform refuses (then nothing is delivered).
  virtual bool install(Handlers handlers) = 0;
  // Stops delivering; a read under way still answers.
  virtual void remove() = 0;
  // The ring flags (RingSettings' bits) held on the keyboard now.
  virtual std::uint32_t modifierFlags() = 0;
  // The pointer in global logical pixels, y down.
  virtual QPointF pointer() = 0;
  // Reads the local files of the drag under way, decoded, in the drag's order, and answers once, later,
  // through `done`: no files for a drag without files or a source that does not answer in time.
  virtual void readFiles(FilesRead done) = 0;
};

}  // namespace velnora
