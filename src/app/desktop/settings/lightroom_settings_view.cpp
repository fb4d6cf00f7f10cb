/*
 * Shows the plug-in's state and runs its installation. What the section displays comes from three
 * members, status_, message_ and failed_, together with facts that refresh() looks up each time.
 * install() only updates those members and then calls refresh(), which is the one place that
 * writes the status line, the button and the message.
 */
#include "app/desktop/settings/lightroom_settings_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "app/desktop/widgets/desktop_style.hpp"

namespace tavimond::desktop {
namespace {

// Plain text, so that a path or an error text with angle brackets is shown as it is and not read
// as markup.
QLabel* textLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

LightroomSettingsView::Places LightroomSettingsView::userPlaces() {
  // The first entry is the function itself, not its result, so refresh() and install() look for
  // the bundled plug-in anew at each call. The folder and the markers are worked out once, here.
  return {LightroomPlugin::bundledPlugin, LightroomPlugin::defaultDestinationFolder(),
          LightroomPlugin::defaultLightroomMarkers()};
}

LightroomSettingsView::LightroomSettingsView(QWidget* parent) : LightroomSettingsView(userPlaces(), parent) {}

// status_ is read from places_, so places_ must stay declared before it in the class: members are
// initialised in that order, and the parameter has been moved from by then.
LightroomSettingsView::LightroomSettingsView(Places places, QWidget* parent)
    : QGroupBox(QStringLiteral("Lightroom Classic"), parent),
      places_(std::move(places)),
      status_(LightroomPlugin::status(places_.destinationFolder)) {
  auto* column = new QVBoxLayout(this);

  auto* row = new QHBoxLayout;
  statusLine_ = textLabel({}, this);
  makeSecondary(statusLine_);
  row->addWidget(statusLine_, 1);
  installButton_ = new QPushButton(this);
  connect(installButton_, &QPushButton::clicked, this, [this] { install(); });
  row->addWidget(installButton_, 0, Qt::AlignRight | Qt::AlignVCenter);
  column->addLayout(row);

  messageLabel_ = textLabel({}, this);
  setFontSize(messageLabel_, kCaptionPoints);
  messageLabel_->hide();
  column->addWidget(messageLabel_);

  auto* note = textLabel(QStringLiteral("Adds Describe and Check under Library > Plug-in Extras. Photos are "
                                        "described by this app, on this computer."),
                         this);
  setFontSize(note, kCaptionPoints);
  makeSecondary(note);
  column->addWidget(note);

  refresh();
}

void LightroomSettingsView::refresh() {
  const std::optional<std::filesystem::path> plugin = places_.bundledPlugin();
  // Without a bundled plug-in there is no version to compare and nothing to install: the status
  // text gets an empty version and the button is disabled below.
  const std::optional<std::string> bundledVersion = plugin ? LightroomPlugin::version(*plugin) : std::nullopt;
  const bool lightroomFound = LightroomPlugin::lightroomAppearsInstalled(places_.markers);
  statusLine_->setText(
      QString::fromStdString(LightroomPlugin::statusText(status_, bundledVersion, lightroomFound)));
  // Every kind other than installed gets the "Install" wording.
  installButton_->setText(status_.kind == LightroomPlugin::Status::Kind::installed
                              ? QStringLiteral("Reinstall Lightroom Plugin")
                              : QStringLiteral("Install Lightroom Plugin"));
  installButton_->setEnabled(plugin.has_value());

  messageLabel_->setVisible(message_.has_value());
  if (message_) {
    messageLabel_->setText(QString::fromStdString(*message_));
    // The same label serves every outcome, so the colour is set both ways; otherwise a success
    // after a failure would stay red.
    if (failed_) {
      QPalette red = messageLabel_->palette();
      red.setColor(QPalette::WindowText, Qt::red);
      messageLabel_->setPalette(red);
    } else {
      makeSecondary(messageLabel_);
    }
  }
}

void LightroomSettingsView::showEvent(QShowEvent* event) {
  // Runs before the base class handles the event, so the section appears with current texts.
  // status_ is not read again here.
  refresh();
  QGroupBox::showEvent(event);
}

void LightroomSettingsView::install() {
  try {
    // The lookup of the bundled plug-in is inside the try as well, so an exception from it also
    // ends up as the red message.
    const auto result = LightroomPlugin::install(places_.bundledPlugin(), places_.destinationFolder);
    message_ = result.kind == LightroomPlugin::InstallResult::Kind::replaced
                   ? "Updated. Restart Lightroom Classic to load the new version."
                   : "Installed. Restart Lightroom Classic to load it.";
    failed_ = false;
  } catch (const std::exception& failure) {
    message_ = failure.what();
    failed_ = true;
  }
  // Read again after a failure too, so the status line tells what is in the folder now and not
  // what the attempt was meant to leave there.
  status_ = LightroomPlugin::status(places_.destinationFolder);
  refresh();
}

}  // namespace tavimond::desktop
