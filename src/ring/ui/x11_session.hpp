#pragma once

// The ring's own connection to the X server, the one place that speaks Xlib for the ring (the global drag
// trigger shares it). It counts drags: XFixes reports every change of the XdndSelection owner, which
// each new drag takes, so the count changes once per drag whichever program drags. It answers whether
// the left button is down anywhere (the toolkit cannot see another program's drag) and whether a
// compositor runs. `open` gives none when there is no X display or no XFixes. Other clients of the
// connection (the global drag trigger) see every other event through `setEventHandler`. A lost connection
// (the server gone, or the client killed) does not end the program: the session stops reading, reports
// `lost` once, and answers from then on as if nothing happened on the desktop. Main thread only.

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QSocketNotifier;
struct _XDisplay;
union _XEvent;

namespace velnora {

class X11Session : public QObject {
  Q_OBJECT

 public:
  // `displayName` empty: the DISPLAY of the environment.
  static std::unique_ptr<X11Session> open(const char* displayName = nullptr);
  ~X11Session() override;

  // Reads every event the server has sent so far, then answers the count of drag selection changes.
  std::uint64_t dragChangeCount();
  // The count as it stood just before the server time `time` (of an event already read): changes read
  // so far that the server made at or after that time are left out.
  std::uint64_t dragChangeCountBefore(unsigned long time) const;
  // The time the current drag's source gave when it took the drag selection (0 before any drag): the
  // time to convert the selection at, since some sources answer only requests of their own drag's time.
  unsigned long dragSelectionTime() const { return selectionTime_; }
  // The pointer's button and modifier state (X11 key and button masks); 0 on a lost connection.
  unsigned int pointerMask();
  bool leftButtonDown();
  bool compositorRunning();
  _XDisplay* display() const { return display_; }
  bool isLost() const { return lost_; }

  // Every event that is not the session's own goes to `each`; `drained` runs after each batch of events
  // read at once. Empty functions remove the handler.
  void setEventHandler(std::function<void(_XEvent& event)> each, std::function<void()> drained = {});
  // The last X error of a request on this connection, 0 for none; reading clears it.
  int takeError();

 Q_SIGNALS:
  void dragSelectionChanged(std::uint64_t count);
  void lost();

 private:
  X11Session(_XDisplay* display, int fixesEventBase);
  void readEvents();
  void markLost();
  static void ioErrorExit(_XDisplay* display, void* session);
  friend class X11ErrorRecorder;

  _XDisplay* display_;
  int fixesEventBase_;
  unsigned long dndSelection_ = 0;
  std::uint64_t changes_ = 0;
  std::deque<unsigned long> recentChangeTimes_;
  unsigned long selectionTime_ = 0;  // server times of the last few changes
  QSocketNotifier* notifier_ = nullptr;
  std::function<void(_XEvent&)> each_;
  std::function<void()> drained_;
  bool lost_ = false;
  int lastError_ = 0;
};

}  // namespace velnora
