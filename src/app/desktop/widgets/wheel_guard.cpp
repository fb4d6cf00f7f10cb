/*
 * Keeps the wheel from changing combo and spin boxes that lack the focus, through one event filter
 * per form, which the form owns and which is found again by its name.
 */
#include "app/desktop/widgets/wheel_guard.hpp"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace tavimond::desktop {

namespace {

constexpr const char* kGuardName = "wheelGuard";

void guard(QWidget* control, WheelGuard* filter) {
  // WheelFocus would let the wheel itself give the control the focus, and the hasFocus() test in
  // eventFilter() would then let the event through.
  if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
  control->installEventFilter(filter);
}

}  // namespace

void guardWheel(QWidget* form) {
  auto* filter = dynamic_cast<WheelGuard*>(form->findChild<QObject*>(kGuardName, Qt::FindDirectChildrenOnly));
  if (filter == nullptr) {
    filter = new WheelGuard(form);
    filter->setObjectName(kGuardName);
  }
  for (auto* combo : form->findChildren<QComboBox*>()) guard(combo, filter);
  for (auto* spin : form->findChildren<QAbstractSpinBox*>()) guard(spin, filter);
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel) return false;
  auto* control = qobject_cast<QWidget*>(watched);
  if (control == nullptr || control->hasFocus()) return false;
  // Left unaccepted, the event goes on to the parents, and so to the scroll area around the form.
  event->ignore();
  // True keeps the event from the control itself.
  return true;
}

}  // namespace tavimond::desktop
