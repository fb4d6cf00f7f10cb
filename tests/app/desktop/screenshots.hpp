#pragma once

// Screenshots of the desktop tests: with TAVIMOND_SHOTS naming a folder, a widget is saved there as
// <name>.png once the pending events have run. Without it nothing is saved.

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace tavimond::desktop::test {

inline bool screenshotsWanted() {
  const char* folder = std::getenv("TAVIMOND_SHOTS");
  return folder && *folder;
}

inline void saveScreenshot(QWidget& widget, const std::string& name) {
  if (!screenshotsWanted()) return;
  const QString folder = QString::fromUtf8(std::getenv("TAVIMOND_SHOTS"));
  QDir().mkpath(folder);
  QApplication::processEvents();
  widget.grab().save(folder + "/" + QString::fromStdString(name) + ".png");
}

}  // namespace tavimond::desktop::test
