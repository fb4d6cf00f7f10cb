/*
 * Turns SIGTERM and SIGINT into an ordinary Qt signal by way of a socket pair. The handler writes
 * a byte to one end, and a notifier on the other end wakes the event loop, which emits `requested`
 * outside signal context.
 */
#include "app/desktop/shell/quit_signals.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <csignal>

#include "core/base/log.hpp"

namespace tavimond::desktop {
namespace {

std::atomic<int> signalPipe{-1};

// Restricted to calls that are allowed inside a signal handler. `errno` is put back because the
// interrupted code may be about to read it.
extern "C" void onQuitSignal(int) {
  const int fd = signalPipe.load();
  if (fd < 0) return;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  int fds[2];
  // Non-blocking ends let the drain loop stop when empty and keep the handler from hanging on a
  // full buffer.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    log::warning("desktop", "SIGTERM and SIGINT cannot be caught: no socket pair");
    return;
  }
  read_ = fs::FileDescriptor(fds[0]);
  write_ = fs::FileDescriptor(fds[1]);
  signalPipe.store(write_.get());
  notifier_ = new QSocketNotifier(read_.get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    // Drains everything queued, so signals that arrived close together give one `requested`.
    while (::read(read_.get(), bytes, sizeof bytes) > 0) {
    }
    Q_EMIT requested();
  });
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  // Without a socket pair no handlers were installed, so there is nothing to restore.
  if (!write_) return;
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  signalPipe.store(-1);
}

}  // namespace tavimond::desktop
