#pragma once

// The desktop-wide drag monitor on the ring's own X connection. XInput 2.2 raw events on the root window
// for the master devices: presses and releases always (they pass other programs' grabs), motion only
// while the left button is down, so idle movements cost nothing; buttons go through the pointer
// mapping; one movement is reported per batch of events read. Modifiers come from the pointer query,
// Alt being the modifier that holds Alt_L. The drag's files come from converting XdndSelection to
// text/uri-list, answered through the connection's events (INCR transfers included) and never waited
// for: a source that does not answer within 200 ms gives no files. `open` gives none without XInput 2.2.
//
// Some sources answer only a request made at the time of their latest XdndPosition message, which goes
// to the window under the pointer and never to us: the time of the event the source had then, mostly
// one of the pointer's movements. So a read asks at the time the source took the selection, then at once
// at every movement's since the press (each with the next milliseconds); a time the source refused is not
// asked again during that press (its latest position time only moves forward).

#include <QByteArray>
#include <QObject>

#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "ring/global/drag_monitor.hpp"

class QTimer;
union _XEvent;

namespace velnora {

class X11Session;

class X11DragMonitor final : public QObject, public DragMonitor {
 public:
  static std::unique_ptr<X11DragMonitor> open(X11Session& x11);
  ~X11DragMonitor() override;

  bool install(Handlers handlers) override;
  void remove() override;
  std::uint32_t modifierFlags() override;
  QPointF pointer() override;
  void readFiles(FilesRead done) override;

  // The window that receives the converted selection: a resource of the ring's connection.
  unsigned long window() const { return window_; }

  // The local files of a text/uri-list: comments and other schemes left out, percent-decoding applied.
  static QList<QUrl> parseUriList(const QByteArray& list);

 private:
  X11DragMonitor(X11Session& x11, int xiOpcode);
  void selectRaw(bool withMotion);
  void event(_XEvent& event);
  void drained();
  void selectionArrived(_XEvent& event);
  void propertyChanged(_XEvent& event);
  // Asks for the list at each time of the next round at once; answers no files when none is left.
  void nextRound();
  bool appendProperty(bool* incrStarted);
  void answer(QList<QUrl> files);
  int logicalButton(int physical);

  X11Session& x11_;
  int xiOpcode_;
  Handlers handlers_;
  bool installed_ = false;
  bool buttonDown_ = false;
  bool moved_ = false;
  unsigned int altMask_ = 0;
  unsigned long window_ = 0;  // receives the converted selection
  unsigned long dndSelection_ = 0;
  unsigned long uriList_ = 0;
  unsigned long property_ = 0;
  unsigned long incrType_ = 0;
  FilesRead pending_;
  bool incr_ = false;
  QByteArray data_;
  QTimer* timeout_;
  std::deque<unsigned long> motionTimes_;          // of the movements since the press, oldest first
  std::set<unsigned long> refusedTimes_;           // asked during this press and refused
  std::set<unsigned long> outstanding_;            // asked in the read under way, not yet answered
  std::deque<std::vector<unsigned long>> rounds_;  // to ask in the read under way when those are refused
  unsigned long newestAtRead_ = 0;                 // the newest movement time when the read under way began
};

}  // namespace velnora
