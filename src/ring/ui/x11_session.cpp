#include "ring/ui/x11_session.hpp"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <map>
#include <string>

namespace velnora {
namespace {

// Xlib's error handler is one per process: it records errors of the ring's connections and hands the
// others to the handler that was there before. Main thread only, like every session.
std::map<Display*, X11Session*>& sessions() {
  static std::map<Display*, X11Session*> open;
  return open;
}
XErrorHandler previousErrorHandler = nullptr;
XIOErrorHandler previousIOErrorHandler = nullptr;

}  // namespace

class X11ErrorRecorder {
 public:
  static int handle(Display* display, XErrorEvent* error) {
    if (const auto it = sessions().find(display); it != sessions().end()) {
      it->second->lastError_ = error->error_code;
      return 0;
    }
    return previousErrorHandler ? previousErrorHandler(display, error) : 0;
  }
  // The toolkit's handler ends the process on any broken connection; a broken ring connection only
  // goes on to the session's exit handler, which marks the session lost.
  static int handleIO(Display* display) {
    if (sessions().count(display) == 0 && previousIOErrorHandler) return previousIOErrorHandler(display);
    return 0;
  }
};

// Called instead of Xlib's exit: the connection is unusable, the program goes on without it.
void X11Session::ioErrorExit(Display*, void* session) { static_cast<X11Session*>(session)->markLost(); }

void X11Session::markLost() {
  if (lost_) return;
  lost_ = true;
  if (notifier_) notifier_->setEnabled(false);
  Q_EMIT lost();
}

void X11Session::setEventHandler(std::function<void(XEvent&)> each, std::function<void()> drained) {
  each_ = std::move(each);
  drained_ = std::move(drained);
}

int X11Session::takeError() {
  const int error = lastError_;
  lastError_ = 0;
  return error;
}

std::unique_ptr<X11Session> X11Session::open(const char* displayName) {
  Display* display = XOpenDisplay(displayName);
  if (!display) return nullptr;
  int eventBase = 0;
  int errorBase = 0;
  if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<X11Session>(new X11Session(display, eventBase));
}

X11Session::X11Session(Display* display, int fixesEventBase)
    : display_(display), fixesEventBase_(fixesEventBase) {
  XSetIOErrorExitHandler(display_, &X11Session::ioErrorExit, this);
  const XErrorHandler before = XSetErrorHandler(&X11ErrorRecorder::handle);
  if (before != &X11ErrorRecorder::handle) previousErrorHandler = before;
  const XIOErrorHandler beforeIO = XSetIOErrorHandler(&X11ErrorRecorder::handleIO);
  if (beforeIO != &X11ErrorRecorder::handleIO) previousIOErrorHandler = beforeIO;
  sessions()[display_] = this;
  int major = 0;
  int minor = 0;
  XFixesQueryVersion(display_, &major, &minor);
  dndSelection_ = XInternAtom(display_, "XdndSelection", False);
  XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), dndSelection_,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(display_);
  notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

X11Session::~X11Session() {
  delete notifier_;
  notifier_ = nullptr;
  sessions().erase(display_);
  XCloseDisplay(display_);
}

void X11Session::readEvents() {
  bool changed = false;
  while (!lost_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != fixesEventBase_ + XFixesSelectionNotify) {
      if (each_) each_(event);
      continue;
    }
    const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&event);
    // A new owner is a new drag; the owner going away is not.
    if (notify->subtype == XFixesSetSelectionOwnerNotify && notify->owner != None) {
      ++changes_;
      recentChangeTimes_.push_back(notify->timestamp);
      selectionTime_ = notify->selection_timestamp;
      if (recentChangeTimes_.size() > 16) recentChangeTimes_.pop_front();
      changed = true;
    }
  }
  if (drained_ && !lost_) drained_();
  if (changed) Q_EMIT dragSelectionChanged(changes_);
}

std::uint64_t X11Session::dragChangeCount() {
  if (lost_) return changes_;
  XSync(display_, False);
  readEvents();
  return changes_;
}

std::uint64_t X11Session::dragChangeCountBefore(unsigned long time) const {
  std::uint64_t count = changes_;
  // Server times wrap after 49.7 days: compared as a signed difference.
  for (const unsigned long at : recentChangeTimes_) {
    if (static_cast<std::int32_t>(static_cast<std::uint32_t>(at) - static_cast<std::uint32_t>(time)) >= 0)
      --count;
  }
  return count;
}

unsigned int X11Session::pointerMask() {
  if (lost_) return 0;
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask);
  return mask;
}

bool X11Session::leftButtonDown() { return (pointerMask() & Button1Mask) != 0; }

bool X11Session::compositorRunning() {
  if (lost_) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
  const Atom atom = XInternAtom(display_, name.c_str(), False);
  return XGetSelectionOwner(display_, atom) != None;
}

}  // namespace velnora
