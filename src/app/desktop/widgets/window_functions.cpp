#include "app/desktop/widgets/window_functions.hpp"

#include <QGuiApplication>
#include <QWidget>

// Xlib last: its macros (None, Bool, Status) would shadow names of the Qt headers.
#include <X11/Xlib.h>

namespace tavimond::desktop {
namespace {

// The window manager hints of Motif, which X11 window managers read for a window's frame.
constexpr unsigned long kHintsFunctions = 1UL << 0;
constexpr unsigned long kHintsDecorations = 1UL << 1;
constexpr unsigned long kFunctionMove = 1UL << 2;
constexpr unsigned long kDecorationBorder = 1UL << 1;

}  // namespace

void frameWithoutTitleBar(QWidget* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->display() || !window->testAttribute(Qt::WA_WState_Created)) return;
  Display* display = x11->display();
  const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  // flags, functions, decorations, input mode, status: 32-bit items, which Xlib takes as longs.
  long value[5] = {static_cast<long>(kHintsFunctions | kHintsDecorations), static_cast<long>(kFunctionMove),
                   static_cast<long>(kDecorationBorder), 0, 0};
  XChangeProperty(display, static_cast<::Window>(window->winId()), hints, hints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(value), 5);
  XFlush(display);
}

}  // namespace tavimond::desktop
