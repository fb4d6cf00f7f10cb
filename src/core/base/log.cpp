/*
 * Keeps one process-wide handler behind a mutex and passes log lines to it. The lock is held for
 * the whole handler call, so once setHandler returns, the replaced handler is no longer running.
 */
#include "core/base/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace tavimond::log {
namespace {

struct Sink {
  std::mutex mutex;
  Handler handler;
};

Sink& sink() {
  // Built on first use, so code that logs during static initialisation finds a ready mutex.
  static Sink instance;
  return instance;
}

void writeToStandardError(Level level, std::string_view area, std::string_view message) {
  std::string line = "tavimond: ";
  line += levelName(level);
  line += " [";
  line += area;
  line += "] ";
  line += message;
  line += '\n';
  // One call with the finished line, counted by length, so a zero byte in the message does not cut
  // it short.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

Handler setHandler(Handler handler) {
  std::lock_guard lock(sink().mutex);
  Handler old = std::move(sink().handler);
  sink().handler = std::move(handler);
  return old;
}

void write(Level level, std::string_view area, std::string_view message) {
  std::lock_guard lock(sink().mutex);
  if (sink().handler)
    sink().handler(level, area, message);
  else if (level == Level::warning || level == Level::error)
    writeToStandardError(level, area, message);
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warning: return "warning";
    case Level::error: return "error";
  }
  return "error";
}

}  // namespace tavimond::log
