#pragma once

// The settings section of the Lightroom Classic plug-in, headed "Lightroom Classic": whether the
// plug-in is installed, in which version and whether an update is due; one button that installs or
// reinstalls it; the outcome of the last install (red when it failed); a note on what the plug-in adds.
// Installs run on the GUI thread, one at a time. The status is read when the section is made and after
// each install; whether Lightroom is found, the version inside the program and whether the program
// carries a plug-in at all are read again each time the section is shown.

#include <QGroupBox>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/lightroom/lightroom_plugin.hpp"

class QLabel;
class QPushButton;

namespace tavimond::desktop {

class LightroomSettingsView final : public QGroupBox {
 public:
  // Where the section looks.
  struct Places {
    std::function<std::optional<std::filesystem::path>()> bundledPlugin;
    std::filesystem::path destinationFolder;
    std::vector<std::filesystem::path> markers;
  };
  // The program's plug-in, the user's modules folder and Lightroom's usual places.
  static Places userPlaces();

  explicit LightroomSettingsView(QWidget* parent = nullptr);
  explicit LightroomSettingsView(Places places, QWidget* parent = nullptr);

  QLabel* statusLine() const { return statusLine_; }
  QPushButton* installButton() const { return installButton_; }
  QLabel* messageLabel() const { return messageLabel_; }
  const LightroomPlugin::Status& status() const { return status_; }
  bool failed() const { return failed_; }

  // Reads the status line's other inputs and the button's state anew.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void install();

  Places places_;
  LightroomPlugin::Status status_;
  std::optional<std::string> message_;
  bool failed_ = false;
  QLabel* statusLine_ = nullptr;
  QPushButton* installButton_ = nullptr;
  QLabel* messageLabel_ = nullptr;
};

}  // namespace tavimond::desktop
