#include "app/desktop/shell/desktop_app.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/desktop/shell/desktop_program.hpp"
#include "app/desktop/shell/main_window.hpp"
#include "app/desktop/shell/quit_signals.hpp"
#include "app/desktop/shell/single_instance.hpp"
#include "app/model/app_model.hpp"
#include "app/shell/opened_items.hpp"
#include "core/base/log.hpp"
#include "core/build_config.hpp"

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

// The single-instance socket's path; nothing, said in the log, when there is no folder to put it in.
std::optional<QString> instanceSocket() {
  try {
    return SingleInstance::socketPath(build::applicationId);
  } catch (const std::system_error& error) {
    log::warning("desktop", std::string("running without the single-instance socket: ") + error.what());
    return std::nullopt;
  }
}

}  // namespace

int runDesktop(int argc, char** argv) {
  const auto items = launchItems(argc, argv);
  const std::optional<QString> socket = instanceSocket();
  if (socket && handedOver(argc, argv, *socket, items)) return 0;

  QApplication application(argc, argv);
  QApplication::setStyle("Fusion");
  QApplication::setApplicationName("Tavimond");
  QApplication::setDesktopFileName(build::applicationId);
  QApplication::setQuitOnLastWindowClosed(false);  // closing the last window goes through the quit below
  // Caught from here on; a signal that comes before the window exists is answered once the loop runs.
  QuitSignals quitSignals;

  SingleInstance instance;
  if (socket && !instance.listen(*socket)) {
    // Another copy started at the same moment and listens now.
    if (SingleInstance::handOver(*socket, items)) return 0;
    log::warning("desktop", "running without the single-instance socket");
  }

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
