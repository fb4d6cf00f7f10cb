/*
 * Keeps both settings in memory and mirrors changes to the store. The constructor fills the
 * fields, isHeld tests against the field alone, and both setters save through the shared write.
 * Stored text passes through fromRawValue, so unknown text never reaches modifier_.
 */
#include "ring/core/ring_settings.hpp"

#include <exception>

#include "core/base/log.hpp"

namespace velnora {

std::string_view RingSettings::rawValue(Modifier modifier) {
  switch (modifier) {
    case Modifier::control: return "control";
    case Modifier::option: return "option";
  }
  // Reached only by a value outside the enum, which is treated as option.
  return "option";
}

std::optional<RingSettings::Modifier> RingSettings::fromRawValue(std::string_view raw) {
  // Searching through rawValue keeps both directions in step, as each spelling is defined once.
  for (Modifier modifier : allModifiers) {
    if (rawValue(modifier) == raw) return modifier;
  }
  return std::nullopt;
}

std::uint32_t RingSettings::flags(Modifier modifier) {
  switch (modifier) {
    case Modifier::control: return controlFlag;
    case Modifier::option: return optionFlag;
  }
  return optionFlag;
}

QString RingSettings::symbol(Modifier modifier) {
  switch (modifier) {
    case Modifier::control: return QStringLiteral("\u2303");
    case Modifier::option: return QStringLiteral("\u2325");
  }
  return QStringLiteral("\u2325");
}

RingSettings::RingSettings(tavimond::SettingsStore store, std::string prefix, QObject* parent)
    : QObject(parent), store_(std::move(store)), prefix_(std::move(prefix)) {
  // Anything but a stored boolean reads as enabled; anything but an exact raw value as the default.
  enabled_ = store_.boolean(prefix_ + ".enabled").value_or(true);
  if (const std::optional<std::string> raw = store_.text(prefix_ + ".modifier")) {
    modifier_ = fromRawValue(*raw).value_or(defaultModifier);
  }
}

void RingSettings::setEnabled(bool enabled) {
  enabled_ = enabled;
  // The field is already set, so a slot that reads the setting back sees the new value.
  emit enabledChanged(enabled);
  write(prefix_ + ".enabled", enabled);
}

void RingSettings::setModifier(Modifier modifier) {
  modifier_ = modifier;
  emit modifierChanged(modifier);
  write(prefix_ + ".modifier", std::string(rawValue(modifier)));
}

bool RingSettings::isHeld(std::uint32_t flagsHeld) const {
  const std::uint32_t wanted = flags(modifier_);
  // Extra bits drop out: with option chosen, 0xA0000 & 0x80000 is 0x80000, so holding Shift as
  // well still matches.
  return (flagsHeld & wanted) == wanted;
}

template <typename Value>
void RingSettings::write(const std::string& key, Value value) {
  // A std::exception from the store ends here, so a failed save does not reach the setter's
  // caller.
  try {
    store_.set(key, value);
  } catch (const std::exception& e) {
    tavimond::log::warning("ring", std::string("The ring setting could not be saved: ") + e.what());
  }
}

}  // namespace velnora
