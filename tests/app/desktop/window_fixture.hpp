#pragma once

// The main window over an application model on a virtual clock; TAVIMOND_SHOTS=<folder> makes
// `shot()` save what the window shows as a PNG.

#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/shell/main_window.hpp"
#include "app/model/app_model_fixture.hpp"
#include "screenshots.hpp"

namespace tavimond::desktop::test {

using app::AppModel;
using app::BatchCommand;
using Status = PhotoRecord::Status;

class WindowTest : public app::test::AppModelTest {
 protected:
  WindowTest() { defaultEngine = &engine; }
  ~WindowTest() override {
    window.reset();
    modelQt.reset();
  }

  // Opens the window over `m`; with `installed`, the chosen model counts as downloaded.
  MainWindow& open(std::unique_ptr<AppModel> m, bool installed = true) {
    model = std::move(m);
    if (installed) install(*model);
    modelQt = std::make_unique<AppModelQt>(*model);
    window = std::make_unique<MainWindow>(*modelQt, MainWindow::Hooks{
                                                        .quit = [] {},
                                                        .openSettings = [] {},
                                                        .openPortfolio = [this] { ++portfolioOpened; },
                                                        .updatesConfigured = [] { return false; },
                                                        .checkForUpdates = [] {},
                                                    });
    window->show();
    QApplication::processEvents();
    return *window;
  }

  // Records of these statuses over real picture files, IMG_1.jpg, IMG_2.jpg, ...
  std::vector<PhotoRecord> records(const std::vector<Status>& statuses) {
    std::vector<PhotoRecord> result;
    for (std::size_t i = 0; i < statuses.size(); ++i)
      result.push_back(
          app::test::storedRecord(picture("IMG_" + std::to_string(i + 1) + ".jpg"), statuses[i]));
    return result;
  }

  void select(const std::vector<std::size_t>& positions) {
    std::unordered_set<Uuid> ids;
    for (const auto p : positions) ids.insert(model->photos()[p].id);
    model->setSelection(std::move(ids));
    QApplication::processEvents();
  }

  // Saves the window, or `what` (a sheet, an alert), as <name>.png.
  void shot(const std::string& name, QWidget* what = nullptr) {
    saveScreenshot(what ? *what : *window, name);
  }

  app::test::ManualPool engine;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<AppModelQt> modelQt;
  std::unique_ptr<MainWindow> window;
  int portfolioOpened = 0;
};

}  // namespace tavimond::desktop::test
