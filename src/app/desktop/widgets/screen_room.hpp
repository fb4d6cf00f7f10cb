#pragma once

// How much of its screen a window may take: the screen's free area (without panels and docks) less
// what the window manager adds around the window, so that the whole frame stays on the screen.

#include <QScreen>
#include <QSize>
#include <QWidget>

#include <algorithm>

namespace tavimond::desktop {

// A title bar and a thin frame, for a window that cannot say yet what its frame takes.
inline constexpr int kTitleBarAllowance = 32;
inline constexpr int kFrameSideAllowance = 4;

// The free area of the screen `window` is on (a dialog: its parent's), less the window's frame.
inline QSize roomOnScreen(const QWidget* window) {
  const QWidget* host = window->parentWidget() ? window->parentWidget()->window() : window;
  const QRect free = host->screen()->availableGeometry();
  const int frameHeight =
      std::max(kTitleBarAllowance + kFrameSideAllowance, window->frameGeometry().height() - window->height());
  const int frameWidth = std::max(2 * kFrameSideAllowance, window->frameGeometry().width() - window->width());
  return {free.width() - frameWidth, free.height() - frameHeight};
}

}  // namespace tavimond::desktop
