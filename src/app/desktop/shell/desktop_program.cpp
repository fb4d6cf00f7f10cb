#include "app/desktop/shell/desktop_program.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/desktop/portfolio/portfolio_window.hpp"
#include "app/desktop/ring/drag_ring_section.hpp"
#include "app/desktop/ring/ring_service.hpp"
#include "app/desktop/settings/mcp_settings_view.hpp"
#include "app/desktop/settings/settings_view.hpp"
#include "app/desktop/sheets/sheets.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/shell/aux_windows.hpp"
#include "app/desktop/shell/main_window.hpp"
#include "app/desktop/shell/qt_event_loop.hpp"
#include "app/desktop/shell/qt_prompter.hpp"
#include "app/desktop/shell/quit_wait_window.hpp"
#include "app/desktop/upload/qt_upload_desktop.hpp"
#include "app/desktop/upload/upload_view.hpp"
#include "app/model/app_model.hpp"
#include "app/model/thread_work_pool.hpp"
#include "app/model/updater_service.hpp"
#include "app/shell/opened_items.hpp"
#include "app/shell/quit_coordinator.hpp"
#include "app/upload/upload_model.hpp"
#include "core/build_config.hpp"
#include "core/places/place_finder.hpp"
#include "engine/captioner/vlm_vision_runtime.hpp"

namespace tavimond::desktop {

// Declared in the order they are made; they go in the reverse order.
struct DesktopProgram::Parts {
  explicit Parts(std::function<void()> quitted);
  void makeMainWindow();
  // Every way to quit: answered at once, or once the work under way has ended (a save into photo files
  // shows how far it is meanwhile).
  void requestQuit();

  QtEventLoop loop;
  app::ThreadWorkPool pool{std::clamp(std::thread::hardware_concurrency(), 2u, 8u)};
  QtPrompter prompter;
  app::SystemLog sysLog;
  const AppFolders folders{build::applicationId};
  std::unique_ptr<app::AppModel> model;
  std::unique_ptr<AppModelQt> modelQt;
  // No update feed is configured in this build: the service exists, and its check stays off.
  app::UpdaterService updater{SettingsStore::standard(), sysLog, nullptr};
  std::function<void()> quitted;
  std::unique_ptr<app::QuitCoordinator> quitting;
  MainWindow* mainWindow = nullptr;
  std::unique_ptr<RingService> ring;
  // The upload queue and account book live as long as the process; each upload window makes its model
  // over them.
  app::UploadSession uploadSession;
  QtUploadDesktop uploadDesktop;
  std::shared_ptr<SecretBackend> secrets = SecretBackend::system();
  AuxWindows windows;
  // Made once, kept when closed: it keeps its database open and its pending report.
  std::unique_ptr<PortfolioWindow> portfolio;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<QuitWaitWindow> quitWait;  // while a quit waits for a save
};

DesktopProgram::Parts::Parts(std::function<void()> quitted_) : quitted(std::move(quitted_)) {
  model = std::make_unique<app::AppModel>(app::AppModel::Dependencies{
      .folders = folders,
      .settings = SettingsStore::standard(),
      .loop = loop,
      .pool = pool,
      .prompter = prompter,
      .sysLog = sysLog,
      .places = &PlaceFinder::shared(),
      .runtime = vlmVisionRuntime(),
  });
  modelQt = std::make_unique<AppModelQt>(*model);
  // The place index loads on first use: warm it here so that the first keystroke in a place field
  // and the first keyword suggestion do not wait for it.
  pool.run([] {
    PlaceFinder::shared().search("wa", 1);
    PlaceFinder::shared().isPlaceName("warm");
  });
  quitting = std::make_unique<app::QuitCoordinator>(
      loop, [this] { return model->busy(); },
      [this](std::function<void()> ended) { model->endWorkForQuit(std::move(ended)); },
      [this] { return model->savingPhotos(); });

  // The pointer ring: one service, its controller shared by the window's and the desktop-wide trigger.
  ring = std::make_unique<RingService>(
      *model, SettingsStore::standard(),
      [this] {
        if (!mainWindow) return;
        mainWindow->show();
        mainWindow->raise();
        mainWindow->activateWindow();
      },
      RingService::Desktop::fromEnvironment());
  windows.makeSettings = [this]() -> QWidget* {
    auto* settings = new SettingsView(*modelQt, updater);
    const RingService::Desktop& desktop = ring->desktop();
    const auto limit = DragRingSection::limitOn(desktop.waylandSession, desktop.waylandPlatform);
    // The section is a titled group of its own ("Drag ring").
    settings->placeSection(SettingsView::Slot::dragRing, new DragRingSection(ring->settings(), limit), {});
    settings->placeSection(SettingsView::Slot::assistant, new MCPSettingsView(loop),
                           "Claude and other AI apps");
    settings->setAttribute(Qt::WA_DeleteOnClose);
    return settings;
  };
  makeMainWindow();
}

void DesktopProgram::Parts::makeMainWindow() {
  window = std::make_unique<MainWindow>(
      *modelQt, MainWindow::Hooks{
                    .quit = [this] { requestQuit(); },
                    .openSettings = [this] { windows.showSettings(); },
                    .openPortfolio =
                        [this] {
                          if (!portfolio) portfolio = std::make_unique<PortfolioWindow>(*modelQt, loop, pool);
                          portfolio->show();
                          portfolio->raise();
                          portfolio->activateWindow();
                        },
                    .updatesConfigured = [this] { return updater.isConfigured(); },
                    .checkForUpdates = [this] { updater.checkForUpdates(); },
                });
  mainWindow = window.get();
  window->attachRing(ring->controller(), [this] { ring->start(); });
  prompter.setParent(window.get());
  window->sheets()->setUploadMaker([this](QWidget* parent, std::vector<std::filesystem::path> files,
                                          std::vector<ExportItem> rows) -> QDialog* {
    auto uploads = app::UploadModel::create(
        std::move(files), std::move(rows), folders,
        {loop, pool, uploadSession, SettingsStore::standard(), secrets, uploadDesktop, nullptr, nullptr});
    return new UploadView(std::move(uploads), nullptr, parent);
  });
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, window.get(), [this] { model->persist(); });
}

void DesktopProgram::Parts::requestQuit() {
  quitting->requestQuit(quitted);
  if (!quitting->waiting() || !model->savingPhotos() || quitWait) return;
  // Above the main window when it shows, else alone (the user closed it).
  quitWait = std::make_unique<QuitWaitWindow>(*modelQt, window->isVisible() ? window.get() : nullptr);
  quitWait->show();
  quitWait->raise();
}

DesktopProgram::DesktopProgram(std::function<void()> quitted)
    : parts_(std::make_unique<Parts>(std::move(quitted))) {}

DesktopProgram::~DesktopProgram() = default;

MainWindow& DesktopProgram::window() { return *parts_->window; }

app::AppModel& DesktopProgram::model() { return *parts_->model; }

void DesktopProgram::open(const std::vector<std::string>& items) {
  MainWindow& shown = window();
  shown.show();
  shown.raise();
  shown.activateWindow();
  auto files = app::openedFiles(items);
  if (!files.empty()) model().add(std::move(files));
}

void DesktopProgram::requestQuit() { parts_->requestQuit(); }

}  // namespace tavimond::desktop
