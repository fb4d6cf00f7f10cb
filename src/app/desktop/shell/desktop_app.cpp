#include "app/desktop/shell/desktop_app.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/desktop/shell/desktop_program.hpp"
#include "app/desktop/shell/main_window.hpp"
#include "app/desktop/shell/quit_signals.hpp"
#include "app/desktop/shell/single_instance.hpp"
#include "app/model/app_model.hpp"
#include "app/shell/opened_items.hpp"
#include "core/app_support/app_folders.hpp"
#include "core/base/log.hpp"
#include "core/build_config.hpp"
#include "core/fs/file_lock.hpp"
#include "core/fs/private_entries.hpp"

namespace tavimond::desktop {
namespace {

std::vector<std::string> launchItems(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::error_code error;
  const auto here = std::filesystem::current_path(error);
  return app::absoluteItems(arguments, error ? std::filesystem::path("/") : here);
}

// The single-instance socket's path; nothing when there is no folder to put it in, with what is wrong
// in `problem`.
std::optional<QString> instanceSocket(std::string& problem) {
  try {
    return SingleInstance::socketPath(build::applicationId);
  } catch (const std::system_error& error) {
    problem = error.what();
    return std::nullopt;
  }
}

// How long a launch that finds the batch open waits for that copy's socket: it may be starting.
constexpr auto kStartingCopyWait = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(100);

// What a launch does: hand its items to the copy that has the batch open, or open the batch itself
// (holding its lock), or neither, saying why.
struct Launch {
  bool handedOver = false;
  std::optional<fs::FileDescriptor> batchLock;  // this launch runs the program
  std::string refusal;                          // neither: what the user is told, and why
  std::string refusalDetail;
  std::optional<QString> socket;  // where later launches reach this one
  std::string socketProblem;      // why there is no socket
};

// Decides the launch; needs no display. One batch, one copy: only the holder of the batch's lock opens
// the batch, and a launch that can neither hand over nor take the lock opens nothing.
Launch decideLaunch(int argc, char** argv, const std::vector<std::string>& items) {
  const QCoreApplication probe(argc, argv);
  Launch launch;
  launch.socket = instanceSocket(launch.socketProblem);
  const std::optional<QString>& socket = launch.socket;
  const bool fits = app::encodeHandOver(items).has_value();
  const AppFolders folders(build::applicationId);
  const auto deadline = std::chrono::steady_clock::now() + kStartingCopyWait;
  for (;;) {
    if (socket && fits && SingleInstance::handOver(*socket, items)) {
      launch.handedOver = true;
      return launch;
    }
    try {
      fs::createPrivateFolders(folders.support());
      launch.batchLock = fs::tryLockFile(folders.batchLock());
    } catch (const std::system_error& error) {
      launch.refusal = "Tavimond cannot open its batch.";
      launch.refusalDetail = std::string(error.what()) + ".";
      return launch;
    }
    if (launch.batchLock) return launch;
    if (!socket || !fits || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(kRetryPause);
  }
  launch.refusal = "Tavimond is already open with this batch, and this launch could not reach it.";
  launch.refusalDetail = (!socket ? "Its connection cannot be made: " + launch.socketProblem + "."
                          : !fits ? std::string("The files named are too many to hand over at once.")
                                  : std::string("It does not answer.")) +
                         " Nothing was opened here: add the photos from the open window.";
  return launch;
}

// Says why a launch opened nothing: on standard error, and in an alert when there is a screen.
void sayWhy(int argc, char** argv, const Launch& launch) {
  std::fprintf(stderr, "%s %s\n", launch.refusal.c_str(), launch.refusalDetail.c_str());
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.startsWith("offscreen") || platform.startsWith("minimal")) return;
  if (platform.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    return;
  QApplication application(argc, argv);
  QApplication::setStyle("Fusion");
  QMessageBox alert(QMessageBox::Warning, "Tavimond", QString::fromStdString(launch.refusal),
                    QMessageBox::Ok);
  alert.setInformativeText(QString::fromStdString(launch.refusalDetail));
  alert.exec();
}

}  // namespace

int runDesktop(int argc, char** argv) {
  const auto items = launchItems(argc, argv);
  Launch launch = decideLaunch(argc, argv, items);
  if (launch.handedOver) return 0;
  if (!launch.batchLock) {
    sayWhy(argc, argv, launch);
    return 1;
  }

  QApplication application(argc, argv);
  QApplication::setStyle("Fusion");
  QApplication::setApplicationName("Tavimond");
  QApplication::setDesktopFileName(build::applicationId);
  QApplication::setQuitOnLastWindowClosed(false);  // closing the last window goes through the quit below
  // Caught from here on; a signal that comes before the window exists is answered once the loop runs.
  QuitSignals quitSignals;

  // This copy has the batch; later launches reach it through the socket, when there is one.
  SingleInstance instance;
  if (!launch.socket)
    log::warning("desktop", "running without the single-instance socket: " + launch.socketProblem);
  else if (!instance.listen(*launch.socket))
    log::warning("desktop", "running without the single-instance socket: another program listens there");

  DesktopProgram program([] { QCoreApplication::exit(0); });
  QObject::connect(&instance, &SingleInstance::received, &program.window(),
                   [&program](const std::vector<std::string>& handed) { program.open(handed); });
  QObject::connect(&quitSignals, &QuitSignals::requested, &program.window(),
                   [&program] { program.requestQuit(); });
  QObject::connect(&application, &QGuiApplication::lastWindowClosed, &program.window(),
                   [&program] { program.requestQuit(); });

  program.open(items);
  const int code = QApplication::exec();

  // A run that did not end within the limit is still captioning: the batch is written, and the process
  // ends without tearing the engine down under it.
  if (program.model().running()) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace tavimond::desktop
