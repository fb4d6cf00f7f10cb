#pragma once

// One small log facade. Libraries report what they swallow (a damaged settings file read as empty,
// a photo whose metadata could not be read) through `log::write`; the program decides where it goes
// by installing a handler once at start: the command line writes to standard error, the desktop
// program shows it, tests capture it. Without a handler, warnings and errors go to standard error and
// debug and info lines are dropped.
//
// Thread-safe: `write` may be called from any thread; the handler is called under a lock, one line
// at a time, and must not call `write` itself.

#include <functional>
#include <string_view>

namespace tavimond::log {

enum class Level { debug, info, warning, error };

// `area` names the part of the program ("settings", "photo", "checks"); `message` is one line.
using Handler = std::function<void(Level level, std::string_view area, std::string_view message)>;

// Installs `handler` (an empty one restores the default) and returns the one it replaces.
Handler setHandler(Handler handler);

void write(Level level, std::string_view area, std::string_view message);

inline void info(std::string_view area, std::string_view message) { write(Level::info, area, message); }
inline void warning(std::string_view area, std::string_view message) { write(Level::warning, area, message); }
inline void error(std::string_view area, std::string_view message) { write(Level::error, area, message); }

// "warning", "error", ...
std::string_view levelName(Level level);

}  // namespace tavimond::log
