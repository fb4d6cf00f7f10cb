#pragma once

// A window's frame without a title bar, and so without the title bar's close button. Qt takes the close
// button away only together with every other function of the frame, and X11 window managers then offer
// them all again; openbox keeps the close button on every title bar, whatever a window asks.

class QWidget;

namespace tavimond::desktop {

// On X11, asks the window manager to frame `window` (a top-level widget whose native window exists) with
// a border alone: no title bar, no buttons; of the frame's functions only moving. Called before the
// window maps, each time it is shown. Elsewhere it does nothing.
void frameWithoutTitleBar(QWidget* window);

}  // namespace tavimond::desktop
