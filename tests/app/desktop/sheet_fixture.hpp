#pragma once

// The application model on a virtual clock for the sheets and the settings window;
// TAVIMOND_SHOTS=<folder> makes `shot()` save what a widget shows as a PNG, and `expectTextsFit()`
// checks that the shown texts are neither cut nor padded.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <string>

#include "app/model/app_model_fixture.hpp"
#include "screenshots.hpp"

namespace tavimond::desktop::test {

using app::AppModel;

class SheetTest : public app::test::AppModelTest {
 protected:
  static void shot(const std::string& name, QWidget* widget) {
    QApplication::processEvents();
    saveScreenshot(*widget, name);
  }

  // Every shown wrapping label of `window` is as tall as its text at its width: never cut, and, when
  // it stands in a column, not padded either (in a row the row's height counts). Every other shown
  // label, button and toggle is as wide as its text.
  static void expectTextsFit(QWidget* window) {
    QApplication::processEvents();
    for (const QLabel* label : window->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
      if (!label->wordWrap()) {
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        continue;
      }
      const int needed = label->heightForWidth(label->width());
      EXPECT_GE(label->height(), needed) << label->text().toStdString();
      const auto* column = qobject_cast<const QVBoxLayout*>(label->parentWidget()->layout());
      if (column && column->indexOf(label) >= 0) {
        EXPECT_LE(label->height(), needed + 2) << label->text().toStdString();
      }
    }
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      if (button->isVisibleTo(window) && !button->text().isEmpty()) {
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
      }
    }
  }

  // Marks `entry` complete in the model's store.
  static void installModel(const AppModel& model, const VisionModel& entry) {
    fs::writeFileAtomically(model.store().folder(entry) / ModelStore::markerName, entry.revision);
  }
};

}  // namespace tavimond::desktop::test
