/*
 * Watches the drag selection over a separate X connection and answers questions about the pointer
 * and the compositor. A socket notifier and `dragChangeCount` both lead into `readEvents`, which
 * alone raises the count and emits the signal.
 */
#include "velnora/x11_session.hpp"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <string>

namespace velnora {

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
  int major = 0;
  int minor = 0;
  // XFixes expects the client to state its version before its other requests.
  XFixesQueryVersion(display_, &major, &minor);
  dndSelection_ = XInternAtom(display_, "XdndSelection", False);
  XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), dndSelection_,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // The request would otherwise wait in Xlib's output buffer, and no change would be reported
  // until something else sent it.
  XFlush(display_);
  notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

X11Session::~X11Session() {
  // Goes before the connection, whose socket it watches.
  delete notifier_;
  XCloseDisplay(display_);
}

void X11Session::readEvents() {
  bool changed = false;
  // Empties the queue, since events Xlib has already read no longer wake the notifier.
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type != fixesEventBase_ + XFixesSelectionNotify) continue;
    const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&event);
    // A new owner is a new drag; the owner going away is not.
    if (notify->subtype == XFixesSetSelectionOwnerNotify && notify->owner != None) {
      ++changes_;
      changed = true;
    }
  }
  // One signal per batch: three new owners read together give one signal with the final count.
  if (changed) emit dragSelectionChanged(changes_);
}

std::uint64_t X11Session::dragChangeCount() {
  // Waits for the server's reply; False keeps the arrived events queued for `readEvents`, which
  // may emit the signal before this returns.
  XSync(display_, False);
  readEvents();
  return changes_;
}

bool X11Session::leftButtonDown() {
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask);
  return (mask & Button1Mask) != 0;
}

bool X11Session::compositorRunning() {
  // A compositor owns a selection named after its screen, such as `_NET_WM_CM_S0` for screen 0.
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
  const Atom atom = XInternAtom(display_, name.c_str(), False);
  return XGetSelectionOwner(display_, atom) != None;
}

}  // namespace velnora
