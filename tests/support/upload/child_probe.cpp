// A small program the process-runner tests start as a child. The first argument picks what it does:
//   report   prints its working folder, process id, environment and open descriptors to stdout,
//            leaves a file in its working folder, and echoes standard input to stdout
//   pieces N writes N numbered pieces to standard error, one at a time
//   wait     says "ready" on standard error and waits for a signal
//   trap     the same, but catches SIGTERM, says "caught" and exits with 1 (as sftp does)
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

extern char** environ;

namespace {

void onTerm(int) {
  static const char kCaught[] = "caught\n";
  [[maybe_unused]] auto n = ::write(2, kCaught, sizeof kCaught - 1);
  ::_exit(1);
}

int report() {
  char folder[4096];
  if (::getcwd(folder, sizeof folder) == nullptr) return 3;
  std::cout << "cwd=" << folder << "\n"
            << "pid=" << ::getpid() << "\n";
  std::ofstream(std::string(folder) + "/left-behind") << "x";
  for (char** entry = environ; *entry != nullptr; ++entry) std::cout << "env=" << *entry << "\n";
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
      std::cout << "fd=" << entry->d_name << "\n";
    }
    ::closedir(fds);
  }
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::cout << "stdin=" << input << "\n";
  return 0;
}

int pieces(int count) {
  for (int i = 0; i < count; ++i) {
    const std::string piece = "piece " + std::to_string(i) + ";";
    [[maybe_unused]] auto n = ::write(2, piece.data(), piece.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return 0;
}

int waitForSignal(bool trap) {
  if (trap) ::signal(SIGTERM, onTerm);
  std::cout << "pid=" << ::getpid() << std::endl;
  std::cerr << "ready" << std::endl;
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "report") return report();
  if (mode == "pieces" && argc > 2) return pieces(std::atoi(argv[2]));
  if (mode == "wait") return waitForSignal(false);
  if (mode == "trap") return waitForSignal(true);
  std::cerr << "unknown mode\n";
  return 2;
}
