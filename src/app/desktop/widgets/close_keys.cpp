/*
 * Ties key sequences to a window's close() through shortcuts that are children of the window and
 * so go when it does.
 */
#include "app/desktop/widgets/close_keys.hpp"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace tavimond::desktop {
namespace {

void closeWith(QWidget* window, const QKeySequence& keys) {
  auto* shortcut = new QShortcut(keys, window);
  shortcut->setContext(Qt::WindowShortcut);
  // close() sends a close event first, so the window can still refuse.
  QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
}

}  // namespace

void closeWithEscapeOrCtrlW(QWidget* window) {
  closeWith(window, QKeySequence(Qt::Key_Escape));
  closeWithCtrlW(window);
}

void closeWithCtrlW(QWidget* window) { closeWith(window, QKeySequence(Qt::CTRL | Qt::Key_W)); }

}  // namespace tavimond::desktop
