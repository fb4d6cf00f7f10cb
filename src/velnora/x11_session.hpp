#pragma once

// The ring's own connection to the X server, the one place that speaks Xlib for the ring (the global drag
// trigger shares it). It counts drags: XFixes reports every change of the XdndSelection owner, which
// each new drag takes, so the count changes once per drag whichever program drags. It answers whether
// the left button is down anywhere (the toolkit cannot see another program's drag) and whether a
// compositor runs. `open` gives none when there is no X display or no XFixes. Main thread only.

#include <QObject>

#include <cstdint>
#include <memory>

class QSocketNotifier;
struct _XDisplay;

namespace velnora {

class X11Session : public QObject {
  Q_OBJECT

 public:
  // `displayName` empty: the DISPLAY of the environment.
  static std::unique_ptr<X11Session> open(const char* displayName = nullptr);
  ~X11Session() override;

  // Reads every event the server has sent so far, then answers the count of drag selection changes.
  std::uint64_t dragChangeCount();
  bool leftButtonDown();
  bool compositorRunning();
  _XDisplay* display() const { return display_; }

 signals:
  void dragSelectionChanged(std::uint64_t count);

 private:
  X11Session(_XDisplay* display, int fixesEventBase);
  void readEvents();

  _XDisplay* display_;
  int fixesEventBase_;
  unsigned long dndSelection_ = 0;
  std::uint64_t changes_ = 0;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace velnora
