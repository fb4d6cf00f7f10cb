#pragma once

// The settings and portfolio windows, each made once and shown again when asked for. The settings
// window is what `makeSettings` makes (a stand-in when it is empty); the portfolio window is a stand-in
// until its content exists.

#include <QPointer>
#include <QWidget>

#include <functional>

namespace tavimond::desktop {

class AuxWindows {
 public:
  // Makes the settings window, a top-level widget that deletes itself when closed.
  std::function<QWidget*()> makeSettings;

  AuxWindows() = default;
  // The windows go with this object, before what they show.
  ~AuxWindows();
  AuxWindows(const AuxWindows&) = delete;
  AuxWindows& operator=(const AuxWindows&) = delete;

  // Shows the window, making it the first time; raises it when it is open already.
  QWidget* showSettings();
  QWidget* showPortfolio();

 private:
  QPointer<QWidget> settings_;
  QPointer<QWidget> portfolio_;
};

}  // namespace tavimond::desktop
