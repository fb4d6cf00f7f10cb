#pragma once

// Pickers and number fields inside a scrolling form take the mouse wheel only while they have the
// keyboard focus; otherwise the wheel scrolls the form, so that scrolling past a picker never changes
// a setting. The wheel no longer gives them the focus either: a click or Tab does.

#include <QObject>

class QWidget;

namespace tavimond::desktop {

// Guards every combo box and spin box below `form` that is there now. A form that adds such controls
// later calls it again; guarding a control twice does no harm.
void guardWheel(QWidget* form);

// The filter guardWheel installs, one per form.
class WheelGuard final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tavimond::desktop
