/*
 * Runs programs on an X11 display for tests, inside a throwaway home. A test first asks whether
 * the display is usable, then creates the XDG folders and builds an environment pointing at the
 * same folder names. A Child started with that environment is owned through its pid, where -1
 * means there is nothing left to signal or reap.
 */
#include "app/entry/program_on_x11.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tavimond::testing {

bool onX11() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform && std::string(platform) == "xcb" && std::getenv("DISPLAY");
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step) {
  // The deadline is tested after a failed check, so `done` runs at least once even with a zero
  // limit, and once more after the last sleep.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

std::string commandOutput(const std::string& command) {
  // The exit status is dropped at pclose, so a failing command shows just as whatever it printed.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string text;
  char buffer[512];
  std::size_t n = 0;
  while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) text.append(buffer, n);
  return text;
}

void makeXdgFolders(const std::filesystem::path& home) {
  for (const char* name : {"config", "data", "cache", "runtime"})
    std::filesystem::create_directories(home / name);
  // The XDG rules want the runtime folder open to its owner alone, whatever the umask gave.
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
}

std::vector<std::string> programEnvironment(const std::filesystem::path& home,
                                            const std::vector<std::string>& extra) {
  // DISPLAY and PATH must be set here, as a null cannot be appended to a string.
  std::vector<std::string> env{"HOME=" + home.string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string(),
                               "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_CACHE_HOME=" + (home / "cache").string(),
                               "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                               "QT_QPA_PLATFORM=xcb",
                               std::string("DISPLAY=") + std::getenv("DISPLAY"),
                               std::string("PATH=") + std::getenv("PATH")};
  if (const char* xauthority = std::getenv("XAUTHORITY"))
    env.push_back(std::string("XAUTHORITY=") + xauthority);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

Child::Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             const std::filesystem::path& log) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to the log; standard error stays the parent's.
  if (!log.empty())
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  // A pid of -1 would make kill signal every process it may reach.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::optional<int> Child::waitForEnd(std::chrono::milliseconds limit) {
  int status = 0;
  if (pid_ <= 0 || !waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit,
                            std::chrono::milliseconds(5)))
    return std::nullopt;
  // The child is reaped and its pid may be reused, so the destructor must not kill it. After a
  // timeout the pid stays, and waiting again is possible. The result is the raw wait status, to be
  // read with WIFEXITED and its kin.
  pid_ = -1;
  return status;
}

}  // namespace tavimond::testing
