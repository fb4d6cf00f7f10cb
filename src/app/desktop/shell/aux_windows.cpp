/*
 * Keeps one window per slot: both show calls go through a helper that fills an empty QPointer,
 * then raises the window. A window deletes itself on close, which turns its slot null, so the next
 * call builds a fresh one.
 */
#include "app/desktop/shell/aux_windows.hpp"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <functional>

#include "app/desktop/widgets/desktop_style.hpp"

namespace tavimond::desktop {
namespace {

QWidget* standInWindow(const QString& title, const QString& text, QSize minimum) {
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(title);
  window->setMinimumSize(minimum);
  auto* column = new QVBoxLayout(window);
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignCenter);
  makeSecondary(label);
  column->addWidget(label);
  return window;
}

QWidget* present(QPointer<QWidget>& slot, const std::function<QWidget*()>& make) {
  if (!slot) slot = make();
  slot->show();
  slot->raise();
  slot->activateWindow();
  return slot;
}

}  // namespace

AuxWindows::~AuxWindows() {
  // These windows have no Qt parent to free them. A slot whose window was closed is null, and
  // deleting null does nothing.
  delete settings_;
  delete portfolio_;
}

QWidget* AuxWindows::showSettings() {
  return present(settings_, [this] {
    if (makeSettings) return makeSettings();
    return standInWindow("Settings", "Settings", {560, 420});
  });
}

QWidget* AuxWindows::showPortfolio() {
  return present(portfolio_, [] { return standInWindow("Portfolio", "Portfolio", {860, 600}); });
}

}  // namespace tavimond::desktop
