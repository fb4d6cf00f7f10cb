#include "app/desktop/desktop_app.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/app_model_qt.hpp"
#include "app/desktop/aux_windows.hpp"
#include "app/desktop/drag_ring_section.hpp"
#include "app/desktop/main_window.hpp"
#include "app/desktop/mcp_settings_view.hpp"
#include "app/desktop/portfolio/portfolio_window.hpp"
#include "app/desktop/qt_event_loop.hpp"
#include "app/desktop/qt_prompter.hpp"
#include "app/desktop/quit_signals.hpp"
#include "app/desktop/ring_service.hpp"
#include "app/desktop/settings_view.hpp"
#include "app/desktop/sheets.hpp"
#include "app/desktop/single_instance.hpp"
#include "app/desktop/upload/qt_upload_desktop.hpp"
#include "app/desktop/upload/upload_view.hpp"
#include "app/model/app_model.hpp"
#include "app/model/thread_work_pool.hpp"
#include "app/model/updater_service.hpp"
#include "app/shell/opened_items.hpp"
#include "app/shell/quit_coordinator.hpp"
#include "app/upload/upload_model.hpp"
#include "core/base/log.hpp"
#include "core/build_config.hpp"
#include "core/places/place_finder.hpp"
#include "engine/captioner/vlm_vision_runtime.hpp"

namespace tavimond::desktop {
namespace {

std::vector<std::string> launchItems(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::error_code error;
  const auto here = std::filesystem::current_path(error);
  return app::absoluteItems(arguments, error ? std::filesystem::path("/") : here);
}

// Hands the items to a running copy; true when one took them. Needs no display.
bool handedOver(int argc, char** argv, const QString& socket, const std::vector<std::string>& items) {
  const QCoreApplication probe(argc, argv);
  return SingleInstance::handOver(socket, items);
}

void addOpened(app::AppModel& model, const std::vector<std::string>& items) {
  auto files = app::openedFiles(items);
  if (!files.empty()) model.add(std::move(files));
}

}  // namespace

int runDesktop(int argc, char** argv) {
  const auto items = launchItems(argc, argv);
  const QString socket = SingleInstance::socketPath(build::applicationId);
  if (handedOver(argc, argv, socket, items)) return 0;

  QApplication application(argc, argv);
  QApplication::setStyle("Fusion");
  QApplication::setApplicationName("Tavimond");
  QApplication::setDesktopFileName(build::applicationId);
  QApplication::setQuitOnLastWindowClosed(false);  // closing the last window goes through the quit below
  // Caught from here on; a signal that comes before the window exists is answered once the loop runs.
  QuitSignals quitSignals;

  SingleInstance instance;
  if (!instance.listen(socket)) {
    // Another copy started at the same moment and listens now.
    if (SingleInstance::handOver(socket, items)) return 0;
    log::warning("desktop", "running without the single-instance socket");
  }

  QtEventLoop loop;
  app::ThreadWorkPool pool(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  QtPrompter prompter;
  app::SystemLog sysLog;
  const AppFolders folders(build::applicationId);
  auto model = std::make_unique<app::AppModel>(app::AppModel::Dependencies{
      .folders = folders,
      .settings = SettingsStore::standard(),
      .loop = loop,
      .pool = pool,
      .prompter = prompter,
      .sysLog = sysLog,
      .places = &PlaceFinder::shared(),
      .runtime = vlmVisionRuntime(),
  });
  AppModelQt modelQt(*model);
  // The place index loads on first use: warm it here so that the first keystroke in a place field
  // and the first keyword suggestion do not wait for it.
  pool.run([] {
    PlaceFinder::shared().search("wa", 1);
    PlaceFinder::shared().isPlaceName("warm");
  });
  // No update feed is configured in this build: the service exists, and its check stays off.
  app::UpdaterService updater(SettingsStore::standard(), sysLog, nullptr);

  app::QuitCoordinator quitting(
      loop, [&] { return model->running(); },
      [&](std::function<void()> ended) { model->endRunForQuit(std::move(ended)); });
  const auto requestQuit = [&] { quitting.requestQuit([] { QCoreApplication::exit(0); }); };

  // The pointer ring: one service, its controller shared by the window's and the desktop-wide trigger.
  MainWindow* mainWindow = nullptr;
  RingService ring(
      *model, SettingsStore::standard(),
      [&mainWindow] {
        if (!mainWindow) return;
        mainWindow->show();
        mainWindow->raise();
        mainWindow->activateWindow();
      },
      RingService::Desktop::fromEnvironment());
  // The upload queue and account book live as long as the process; each upload window makes its model
  // over them.
  app::UploadSession uploadSession;
  QtUploadDesktop uploadDesktop;
  const auto secrets = SecretBackend::system();

  AuxWindows windows;
  // Made once, kept when closed: it keeps its database open and its pending report.
  std::unique_ptr<PortfolioWindow> portfolio;
  windows.makeSettings = [&]() -> QWidget* {
    auto* settings = new SettingsView(modelQt, updater);
    const RingService::Desktop& desktop = ring.desktop();
    const DragRingSection::Limit limit = desktop.waylandPlatform  ? DragRingSection::Limit::noRing
                                         : desktop.waylandSession ? DragRingSection::Limit::overOwnWindow
                                                                  : DragRingSection::Limit::none;
    // The section is a titled group of its own ("Drag ring").
    settings->placeSection(SettingsView::Slot::dragRing, new DragRingSection(ring.settings(), limit), {});
    settings->placeSection(SettingsView::Slot::assistant, new MCPSettingsView(loop),
                           "Claude and other AI apps");
    settings->setAttribute(Qt::WA_DeleteOnClose);
    return settings;
  };
  MainWindow window(modelQt, MainWindow::Hooks{
                                 .quit = requestQuit,
                                 .openSettings = [&] { windows.showSettings(); },
                                 .openPortfolio =
                                     [&] {
                                       if (!portfolio)
                                         portfolio = std::make_unique<PortfolioWindow>(modelQt, loop, pool);
                                       portfolio->show();
                                       portfolio->raise();
                                       portfolio->activateWindow();
                                     },
                                 .updatesConfigured = [&] { return updater.isConfigured(); },
                                 .checkForUpdates = [&] { updater.checkForUpdates(); },
                             });
  mainWindow = &window;
  window.attachRing(ring.controller(), [&] { ring.start(); });
  prompter.setParent(&window);
  window.sheets()->setUploadMaker([&](QWidget* parent, std::vector<std::filesystem::path> files,
                                      std::vector<ExportItem> rows) -> QDialog* {
    auto uploads = app::UploadModel::create(
        std::move(files), std::move(rows), folders,
        {loop, pool, uploadSession, SettingsStore::standard(), secrets, uploadDesktop, nullptr, nullptr});
    return new UploadView(std::move(uploads), nullptr, parent);
  });

  QObject::connect(&instance, &SingleInstance::received, &window,
                   [&](const std::vector<std::string>& handed) {
                     addOpened(*model, handed);
                     window.show();
                     window.raise();
                     window.activateWindow();
                   });
  QObject::connect(&quitSignals, &QuitSignals::requested, &window, requestQuit);
  QObject::connect(&application, &QGuiApplication::lastWindowClosed, &window, requestQuit);
  QObject::connect(&application, &QCoreApplication::aboutToQuit, &window, [&] { model->persist(); });

  window.show();
  addOpened(*model, items);
  const int code = QApplication::exec();

  // A run that did not end within the limit is still captioning: the batch is written, and the process
  // ends without tearing the engine down under it.
  if (model->running()) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace tavimond::desktop
