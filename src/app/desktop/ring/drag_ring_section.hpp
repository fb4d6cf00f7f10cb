#pragma once

// The settings window's "Drag ring" section: whether the ring opens, and the key to hold while dragging
// (disabled, keeping its value, while the ring is off), bound to the ring's settings in both directions.
// The footer explains the ring; where the desktop limits it, a last sentence says how.

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QLabel;

namespace velnora {
class RingSettings;
}

namespace tavimond::desktop {

class DragRingSection final : public QGroupBox {
  Q_OBJECT

 public:
  enum class Limit {
    none,
    overOwnWindow,  // a Wayland session: the desktop-wide trigger cannot see other programs' drags
    noRing,         // Qt's Wayland platform: the ring cannot be placed at all
  };
  // The limit of a desktop: a Wayland session, and whether Qt itself draws through Wayland.
  static Limit limitOn(bool waylandSession, bool waylandPlatform);

  DragRingSection(velnora::RingSettings& settings, Limit limit, QWidget* parent = nullptr);

  QCheckBox* enabledToggle() const { return enabled_; }
  QComboBox* modifierPicker() const { return modifier_; }
  QLabel* footer() const { return footer_; }

 private:
  void refresh();

  velnora::RingSettings& settings_;
  QCheckBox* enabled_;
  QComboBox* modifier_;
  QLabel* footer_;
};

}  // namespace tavimond::desktop
