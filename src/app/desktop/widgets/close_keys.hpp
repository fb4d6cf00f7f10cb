#pragma once

// Escape and Ctrl+W close a window, as they close the program's sheets and dialogs: a window made of a
// plain widget has neither of its own, and a dialog has only Escape.

class QWidget;

namespace tavimond::desktop {

// Escape and Ctrl+W close `window` (a top-level widget) while the keyboard is anywhere in it.
void closeWithEscapeOrCtrlW(QWidget* window);
// Ctrl+W alone: a dialog's Escape is its own (its Cancel), a window's may be something else.
void closeWithCtrlW(QWidget* window);

}  // namespace tavimond::desktop
