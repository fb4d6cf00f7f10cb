// The sheets and the settings window in the main window's program: the export menu item opens the
// export sheet, the settings window's model button opens the model setup sheet on the main window, and
// a describe run's refusal to delete a model reaches the main window's alert.
#include <gtest/gtest.h>

#include <QPushButton>

#include "app/desktop/settings/settings_view.hpp"
#include "app/desktop/sheets/export_sheet.hpp"
#include "app/desktop/sheets/model_setup_view.hpp"
#include "app/desktop/sheets/sheets.hpp"
#include "app/desktop/shell/aux_windows.hpp"
#include "app/desktop/window_fixture.hpp"

namespace tavimond::desktop {
namespace {

using test::WindowTest;
using C = app::BatchCommand;
using Status = PhotoRecord::Status;

TEST_F(WindowTest, SheetsAndSettingsInTheirPlaces) {
  app::test::ManualPool captions;
  defaultEngine = &captions;
  auto& w = open(modelWith(records({Status::described, Status::new_})));
  w.menuAction(C::exportCSV)->trigger();
  auto* sheets = w.sheets();
  ASSERT_NE(dynamic_cast<ExportSheet*>(sheets->sheet()), nullptr);
  sheets->sheet()->reject();
  EXPECT_FALSE(model->showExport());

  app::UpdaterService updater(SettingsStore(dir / "settings.json"), sysLog, nullptr);
  AuxWindows windows;
  windows.makeSettings = [&]() -> QWidget* { return new SettingsView(*modelQt, updater); };
  auto* settings = dynamic_cast<SettingsView*>(windows.showSettings());
  ASSERT_NE(settings, nullptr);
  settings->chooseModelButton()->click();
  ASSERT_NE(dynamic_cast<ModelSetupView*>(sheets->sheet()), nullptr);
  shot("sheet-model-setup", sheets->sheet());
  sheets->sheet()->reject();
  EXPECT_FALSE(model->showModelSetup());

  model->describe(std::nullopt, false);
  ASSERT_TRUE(model->running());
  settings->modelRow(0).remove->click();
  QApplication::processEvents();
  ASSERT_NE(sheets->alert(), nullptr);
  EXPECT_EQ(sheets->alert()->informativeText(), "Stop describing before you delete the model.");
  EXPECT_TRUE(model->store().isInstalled(model->model()));
  model->stop();
  captions.runNext();
  loop.runPosted();
}

}  // namespace
}  // namespace tavimond::desktop
