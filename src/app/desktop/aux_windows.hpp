#pragma once

// The settings and portfolio windows, each made once and shown again when asked for. Both are
// stand-ins until their contents exist.

#include <QPointer>
#include <QWidget>

namespace tavimond::desktop {

class AuxWindows {
 public:
  // Shows the window, making it the first time; raises it when it is open already.
  QWidget* showSettings();
  QWidget* showPortfolio();

 private:
  QPointer<QWidget> settings_;
  QPointer<QWidget> portfolio_;
};

}  // namespace tavimond::desktop
