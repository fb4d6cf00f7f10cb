#pragma once

// The application model on a virtual clock for the sheets and the settings window;
// TAVIMOND_SHOTS=<folder> makes `shot()` save what a widget shows as a PNG.

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "app/model/app_model_fixture.hpp"

namespace tavimond::desktop::test {

using app::AppModel;

class SheetTest : public app::test::AppModelTest {
 protected:
  static void shot(const std::string& name, QWidget* widget) {
    QApplication::processEvents();
    const char* folder = std::getenv("TAVIMOND_SHOTS");
    if (!folder || !*folder) return;
    QDir().mkpath(folder);
    widget->grab().save(QString::fromUtf8(folder) + "/" + QString::fromStdString(name) + ".png");
  }

  // Marks `entry` complete in the model's store.
  static void installModel(const AppModel& model, const VisionModel& entry) {
    fs::writeFileAtomically(model.store().folder(entry) / ModelStore::markerName, entry.revision);
  }
};

}  // namespace tavimond::desktop::test
