#pragma once

// The desktop program's parts over a running QApplication, made in the order they depend on one
// another: the application model over Qt's loop and a work pool, the main window with its sheets and
// alert, the settings, portfolio and upload windows, the pointer ring, and the quit handshake. One per
// process; the caller keeps the QApplication, the single-instance socket and the quit signals, and
// hands their requests in. The batch is written as the application's loop ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavimond::app {
class AppModel;
}

namespace tavimond::desktop {

class MainWindow;

class DesktopProgram {
 public:
  // `quitted` runs once a quit request is answered (at once, or when a describe run or a save into photo
  // files has ended, at most 10 seconds later); the program ends the application's loop there.
  explicit DesktopProgram(std::function<void()> quitted);
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  MainWindow& window();
  app::AppModel& model();

  // Shows the main window and adds the photo files among `items` (absolute paths and app links).
  void open(const std::vector<std::string>& items);
  // Every way to quit comes here: the Quit command, closing the last window, SIGTERM and SIGINT. While
  // the quit waits for a save into photo files, a small window shows how far the save is.
  void requestQuit();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tavimond::desktop
