/*
 * Keeps two widgets and the ring's settings in step. A change by the user is written to the
 * settings, and the settings' change signals lead to refresh(), which copies the values back into
 * the widgets with their signals blocked, so the round trip ends there. Changes made elsewhere in
 * the program arrive by the same path.
 */
#include "app/desktop/ring/drag_ring_section.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <array>
#include <utility>

#include "ring/core/ring_settings.hpp"

namespace tavimond::desktop {
namespace {

using Modifier = velnora::RingSettings::Modifier;

// The picker's entries in their shown order.
constexpr std::array<std::pair<const char*, Modifier>, 2> kModifiers{{
    {"Alt", Modifier::option},
    {"Ctrl", Modifier::control},
}};

// Each added sentence starts with a space because it is joined straight onto the general text.
QString footerText(DragRingSection::Limit limit) {
  QString text = QStringLiteral(
      "Drag photos, folders or a search list from your file manager or any app and hold the key: a ring "
      "opens at the pointer with Add, Add and describe, Learn keywords or Import buyer searches. Drop on "
      "one to run it, or in the middle to cancel. It needs no permission, and Tavimond stays in the "
      "background until you drop. Press Alt after the drag has started: many window managers take Alt "
      "held at the press for moving the window.");
  switch (limit) {
    case DragRingSection::Limit::none: break;
    case DragRingSection::Limit::overOwnWindow:
      text += QStringLiteral(" On Wayland the ring opens only over Tavimond's window.");
      break;
    case DragRingSection::Limit::noRing:
      text += QStringLiteral(" The drag ring needs an X11 desktop.");
      break;
  }
  return text;
}

}  // namespace

// The platform is tested first because its limit is the stronger one: with both flags true the
// answer is noRing, and with only the session flag it is overOwnWindow.
DragRingSection::Limit DragRingSection::limitOn(bool waylandSession, bool waylandPlatform) {
  if (waylandPlatform) return Limit::noRing;
  return waylandSession ? Limit::overOwnWindow : Limit::none;
}

DragRingSection::DragRingSection(velnora::RingSettings& settings, Limit limit, QWidget* parent)
    : QGroupBox(QStringLiteral("Drag ring"), parent),
      settings_(settings),
      enabled_(new QCheckBox(QStringLiteral("Open the drag ring"), this)),
      modifier_(new QComboBox(this)),
      footer_(new QLabel(footerText(limit), this)) {
  // The enum value travels as the item's data, so both directions look entries up by value and the
  // order of the list can change freely.
  for (const auto& [title, modifier] : kModifiers) {
    modifier_->addItem(QString::fromLatin1(title), static_cast<int>(modifier));
  }
  footer_->setWordWrap(true);
  // A palette role rather than a fixed colour, so the text follows a change of theme.
  footer_->setForegroundRole(QPalette::PlaceholderText);

  auto* form = new QFormLayout;
  form->addRow(enabled_);
  form->addRow(QStringLiteral("Key to hold while dragging"), modifier_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(footer_);

  connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { settings_.setEnabled(on); });
  // activated comes only from the user's choice, unlike toggled above, which setChecked also
  // emits.
  connect(modifier_, &QComboBox::activated, this, [this](int index) {
    settings_.setModifier(static_cast<Modifier>(modifier_->itemData(index).toInt()));
  });
  connect(&settings_, &velnora::RingSettings::enabledChanged, this, [this] { refresh(); });
  connect(&settings_, &velnora::RingSettings::modifierChanged, this, [this] { refresh(); });
  // The widgets start out blank, so the first values are read here, after everything is connected.
  refresh();
}

void DragRingSection::refresh() {
  // Without the blockers, setChecked would emit toggled and write the value just read back into
  // the settings.
  const QSignalBlocker blockToggle(enabled_);
  const QSignalBlocker blockPicker(modifier_);
  enabled_->setChecked(settings_.isEnabled());
  // A modifier that is not in the list gives index -1, which leaves the picker without a
  // selection.
  modifier_->setCurrentIndex(modifier_->findData(static_cast<int>(settings_.modifier())));
  modifier_->setEnabled(settings_.isEnabled());
}

}  // namespace tavimond::desktop
