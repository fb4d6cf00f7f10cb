#pragma once

// The built program on a real X server with a window manager, for the suites that the CTest entries run
// under xvfb-run with openbox: whether this is such a run, a private home for the program, the program
// (or any other) started as a child that is killed with its object, and the commands that look at the
// screen (xdotool, xprop).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavimond::testing {

// True when the test runs on an X server (QT_QPA_PLATFORM=xcb and a DISPLAY); the suites skip otherwise.
bool onX11();

// Calls `done` every `step` until it holds or `limit` has passed; whether it held.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
             std::chrono::milliseconds step = std::chrono::milliseconds(20));

// A command's standard output, whatever its status.
std::string commandOutput(const std::string& command);

// The XDG folders of a private home below `home`: config, data, cache and runtime (the last for the user
// alone, as a session's is).
void makeXdgFolders(const std::filesystem::path& home);

// The environment that runs a program in that home on this display: HOME, the XDG folders, the display
// and its authority, PATH; then `extra`.
std::vector<std::string> programEnvironment(const std::filesystem::path& home,
                                            const std::vector<std::string>& extra = {});

// A program started with the given environment (found on PATH), standard output to `log` when given.
// Killed and reaped when the object goes, unless it was waited for.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
        const std::filesystem::path& log = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to `limit` for the program to end; its wait status, or nothing while it runs.
  std::optional<int> waitForEnd(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
};

}  // namespace tavimond::testing
