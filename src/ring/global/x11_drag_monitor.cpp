#include "ring/global/x11_drag_monitor.hpp"

#include <QCursor>
#include <QTimer>

#include "ring/core/ring_settings.hpp"
#include "ring/ui/x11_session.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace velnora {
namespace {

constexpr int readTimeoutMs = 200;
constexpr qsizetype maxListBytes = 16 * 1024 * 1024;  // a uri-list larger than this is no drag of files
constexpr std::size_t maxMotionTimes = 512;           // movement times kept per press
constexpr unsigned long laterMs = 2;  // a source may see a movement this much later than it happened

// The modifier bit (Mod1Mask ... Mod5Mask) whose keys include Alt_L; Mod1Mask when none does.
unsigned int altModifierMask(Display* display) {
  const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned int mask = Mod1Mask;
  if (map && alt != 0) {
    for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[modifier * map->max_keypermod + k] == alt) mask = 1u << modifier;
      }
    }
  }
  if (map) XFreeModifiermap(map);
  return mask;
}

}  // namespace

std::unique_ptr<X11DragMonitor> X11DragMonitor::open(X11Session& x11) {
  if (x11.isLost()) return nullptr;
  Display* display = x11.display();
  int opcode = 0;
  int event = 0;
  int error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return nullptr;
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
    return nullptr;
  }
  return std::unique_ptr<X11DragMonitor>(new X11DragMonitor(x11, opcode));
}

X11DragMonitor::X11DragMonitor(X11Session& x11, int xiOpcode)
    : x11_(x11), xiOpcode_(xiOpcode), timeout_(new QTimer(this)) {
  Display* display = x11_.display();
  dndSelection_ = XInternAtom(display, "XdndSelection", False);
  uriList_ = XInternAtom(display, "text/uri-list", False);
  property_ = XInternAtom(display, "VELNORA_DRAG_FILES", False);
  incrType_ = XInternAtom(display, "INCR", False);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  window_ = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                          CopyFromParent, CWEventMask, &attributes);
  timeout_->setSingleShot(true);
  connect(timeout_, &QTimer::timeout, this, [this] { answer({}); });
  x11_.setEventHandler([this](XEvent& e) { event(e); }, [this] { drained(); });
  connect(&x11_, &X11Session::lost, this, [this] {
    installed_ = false;
    if (pending_) answer({});
    if (handlers_.lost) handlers_.lost();
  });
}

X11DragMonitor::~X11DragMonitor() {
  x11_.setEventHandler({});
  if (!x11_.isLost()) {
    remove();
    XDestroyWindow(x11_.display(), window_);
    XFlush(x11_.display());
  }
}

bool X11DragMonitor::install(Handlers handlers) {
  if (x11_.isLost()) return false;
  handlers_ = std::move(handlers);
  altMask_ = altModifierMask(x11_.display());
  installed_ = true;
  buttonDown_ = false;
  selectRaw(false);
  return true;
}

void X11DragMonitor::remove() {
  if (!installed_) return;
  installed_ = false;
  buttonDown_ = false;
  if (x11_.isLost()) return;
  XIEventMask none{XIAllMasterDevices, 0, nullptr};
  XISelectEvents(x11_.display(), DefaultRootWindow(x11_.display()), &none, 1);
  XFlush(x11_.display());
}

void X11DragMonitor::selectRaw(bool withMotion) {
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_RawButtonPress);
  XISetMask(bits.data(), XI_RawButtonRelease);
  if (withMotion) XISetMask(bits.data(), XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(x11_.display(), DefaultRootWindow(x11_.display()), &mask, 1);
  XFlush(x11_.display());
}

int X11DragMonitor::logicalButton(int physical) {
  std::array<unsigned char, 256> map{};
  const int count = XGetPointerMapping(x11_.display(), map.data(), static_cast<int>(map.size()));
  return physical >= 1 && physical <= count ? map[static_cast<std::size_t>(physical - 1)] : physical;
}

void X11DragMonitor::event(XEvent& e) {
  if (e.type == SelectionNotify) return selectionArrived(e);
  if (e.type == PropertyNotify) return propertyChanged(e);
  if (!installed_ || e.type != GenericEvent || e.xcookie.extension != xiOpcode_) return;
  Display* display = x11_.display();
  if (!XGetEventData(display, &e.xcookie)) return;
  const int type = e.xcookie.evtype;
  const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
  if (type == XI_RawMotion) {
    moved_ = true;
    if (motionTimes_.empty() || motionTimes_.back() != raw->time) motionTimes_.push_back(raw->time);
    if (motionTimes_.size() > maxMotionTimes) motionTimes_.pop_front();
  } else if ((type == XI_RawButtonPress || type == XI_RawButtonRelease) && logicalButton(raw->detail) == 1) {
    const bool down = type == XI_RawButtonPress;
    if (down != buttonDown_) {
      buttonDown_ = down;
      moved_ = false;
      if (down) {
        motionTimes_.clear();
        refusedTimes_.clear();
      }
      selectRaw(down);
      if (down && handlers_.leftDown) handlers_.leftDown(x11_.dragChangeCountBefore(raw->time));
    }
  }
  XFreeEventData(display, &e.xcookie);
}

void X11DragMonitor::drained() {
  if (!moved_) return;
  moved_ = false;
  if (installed_ && buttonDown_ && handlers_.leftDragged) handlers_.leftDragged();
}

std::uint32_t X11DragMonitor::modifierFlags() {
  const unsigned int mask = x11_.pointerMask();
  std::uint32_t flags = 0;
  if (mask & ControlMask) flags |= RingSettings::controlFlag;
  if (mask & ShiftMask) flags |= RingSettings::shiftFlag;
  if (mask & altMask_) flags |= RingSettings::optionFlag;
  return flags;
}

QPointF X11DragMonitor::pointer() { return QCursor::pos(); }

void X11DragMonitor::readFiles(FilesRead done) {
  if (pending_ || x11_.isLost()) {  // one read at a time
    QTimer::singleShot(0, this, [done = std::move(done)] { done({}); });
    return;
  }
  pending_ = std::move(done);
  incr_ = false;
  data_.clear();
  // In two rounds, each sent at once, the second when the source refused the first: the time the source
  // took the selection; then the movements' since the press. A source handles the requests in order and
  // each costs it a little, so the likelier times go first: the newest movement's (the source's time while
  // the pointer is over a window that takes drags), then the others from the oldest (a drag over the bare
  // desktop keeps the time it left its own window with), then the millisecond or two after each (a
  // source may see a movement that much later). Only the time the source takes writes the property.
  rounds_.clear();
  const unsigned long taken = x11_.dragSelectionTime();
  newestAtRead_ = motionTimes_.empty() ? taken : motionTimes_.back();
  std::set<unsigned long> chosen;
  std::vector<unsigned long> round;
  const auto choose = [&](unsigned long time) {
    if (!refusedTimes_.contains(time) && chosen.insert(time).second) round.push_back(time);
  };
  const auto endRound = [&] {
    if (!round.empty()) rounds_.push_back(std::exchange(round, {}));
  };
  choose(taken);
  endRound();
  if (!motionTimes_.empty()) {
    for (unsigned long after = 0; after <= laterMs; ++after) choose(newestAtRead_ + after);
    for (unsigned long after = 0; after <= laterMs; ++after) {
      for (std::size_t i = 0; i + 1 < motionTimes_.size(); ++i) choose(motionTimes_[i] + after);
    }
  }
  endRound();
  timeout_->start(readTimeoutMs);
  nextRound();
}

void X11DragMonitor::nextRound() {
  if (rounds_.empty()) return answer({});
  for (const unsigned long time : rounds_.front()) {
    outstanding_.insert(time);
    XConvertSelection(x11_.display(), dndSelection_, uriList_, property_, window_, time);
  }
  rounds_.pop_front();
  XFlush(x11_.display());
}

void X11DragMonitor::selectionArrived(XEvent& e) {
  const XSelectionEvent& notify = e.xselection;
  if (notify.requestor != window_ || notify.selection != dndSelection_) return;
  if (!pending_) {  // a late answer after the time ran out
    if (notify.property != None) XDeleteProperty(x11_.display(), window_, notify.property);
    return;
  }
  // The answer names the time of its request; one that does not is taken for the only request out.
  unsigned long asked = notify.time;
  if (!outstanding_.contains(asked)) {
    if (outstanding_.size() != 1) return;  // an earlier read's answer
    asked = *outstanding_.begin();
  }
  outstanding_.erase(asked);
  if (notify.property == None) {  // refused at this time, or the drag holds no file list
    // The newest movement and the times after it may still become the source's time.
    if (asked < newestAtRead_) refusedTimes_.insert(asked);
    if (outstanding_.empty()) nextRound();
    return;
  }
  outstanding_.clear();
  bool incrStarted = false;
  if (!appendProperty(&incrStarted)) return answer({});
  if (incrStarted) {
    incr_ = true;  // the property was deleted: the source now sends the pieces
    return;
  }
  answer(parseUriList(data_));
}

void X11DragMonitor::propertyChanged(XEvent& e) {
  const XPropertyEvent& change = e.xproperty;
  if (!pending_ || !incr_ || change.window != window_ || change.atom != property_ ||
      change.state != PropertyNewValue) {
    return;
  }
  const qsizetype before = data_.size();
  bool incrStarted = false;
  if (!appendProperty(&incrStarted) || incrStarted) return answer({});
  if (data_.size() == before) answer(parseUriList(data_));  // the empty piece ends the transfer
}

// Reads and deletes the property; false on an error or a list too large.
bool X11DragMonitor::appendProperty(bool* incrStarted) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* bytes = nullptr;
  const int status = XGetWindowProperty(x11_.display(), window_, property_, 0, maxListBytes / 4, True,
                                        AnyPropertyType, &type, &format, &items, &remaining, &bytes);
  const bool failed = status != Success || x11_.takeError() != 0;
  bool ok = !failed && remaining == 0;
  if (ok && type == incrType_) {
    *incrStarted = true;
  } else if (ok && bytes && format == 8) {
    ok = data_.size() + static_cast<qsizetype>(items) <= maxListBytes;
    if (ok) data_.append(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(items));
  }
  if (bytes) XFree(bytes);
  return ok;
}

void X11DragMonitor::answer(QList<QUrl> files) {
  timeout_->stop();
  rounds_.clear();
  outstanding_.clear();
  incr_ = false;
  data_.clear();
  if (FilesRead done = std::exchange(pending_, {})) done(std::move(files));
}

QList<QUrl> X11DragMonitor::parseUriList(const QByteArray& list) {
  QList<QUrl> files;
  for (const QByteArray& raw : list.split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
    if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty()) {
      files.push_back(QUrl::fromLocalFile(url.toLocalFile()));
    }
  }
  return files;
}

}  // namespace velnora
