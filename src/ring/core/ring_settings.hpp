#pragma once

// The pointer ring's two settings, kept in the program's settings file under "<prefix>.enabled" and
// "<prefix>.modifier": whether the ring opens at all, and the modifier key held while dragging to
// open it. Construction reads both once and writes nothing. Only keys that work with the common file
// managers are offered: while Shift is held a GTK drag source offers nothing but a move, which the ring
// refuses, so a stored "shift" (or any other unknown text) reads as the default key. Every assignment, of an
// unchanged value too, is signalled to observers first and then written; a file that cannot be written keeps
// the new value for this run and the failure goes to the log. Main thread only.

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/settings_store.hpp"

namespace velnora {

class RingSettings : public QObject {
  Q_OBJECT

 public:
  enum class Modifier { control, option };

  // Ring modifier flags: the ring's own bits, which the drag triggers map keyboard state onto.
  static constexpr std::uint32_t controlFlag = 0x40000;
  static constexpr std::uint32_t optionFlag = 0x80000;  // Alt on this system
  static constexpr std::uint32_t shiftFlag = 0x20000;   // never a ring key, but seen in the flags

  static constexpr Modifier defaultModifier = Modifier::option;
  static constexpr std::array<Modifier, 2> allModifiers{Modifier::control, Modifier::option};

  static std::string_view rawValue(Modifier modifier);
  // Exactly "control" or "option".
  static std::optional<Modifier> fromRawValue(std::string_view raw);
  static std::uint32_t flags(Modifier modifier);
  static QString symbol(Modifier modifier);

  RingSettings(tavimond::SettingsStore store, std::string prefix, QObject* parent = nullptr);

  bool isEnabled() const { return enabled_; }
  Modifier modifier() const { return modifier_; }
  void setEnabled(bool enabled);
  void setModifier(Modifier modifier);

  // Whether `flags` holds every bit of the chosen modifier; other keys and state bits do not matter.
  bool isHeld(std::uint32_t flags) const;

 Q_SIGNALS:
  void enabledChanged(bool enabled);
  void modifierChanged(velnora::RingSettings::Modifier modifier);

 private:
  template <typename Value>
  void write(const std::string& key, Value value);

  tavimond::SettingsStore store_;
  std::string prefix_;
  bool enabled_ = true;
  Modifier modifier_ = defaultModifier;
};

}  // namespace velnora
