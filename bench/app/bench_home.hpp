#pragma once

// Points HOME, the XDG data, config and runtime folders into the benchmark's own folder and selects Qt's
// offscreen platform: the desktop benchmarks never touch the user's files or need a display. Call it in
// main before the QApplication is made.

#include <stdlib.h>

#include <filesystem>
#include <utility>

#include "../core/bench_photos.hpp"

namespace tavimond::bench {

inline void useBenchHome() {
  const auto home = benchFolder() / "home";
  for (const auto& [name, sub] : {std::pair{"XDG_DATA_HOME", "data"},
                                  {"XDG_CONFIG_HOME", "config"},
                                  {"XDG_RUNTIME_DIR", "run"},
                                  {"HOME", "."}}) {
    std::filesystem::create_directories(home / sub);
    ::setenv(name, (home / sub).c_str(), 1);
  }
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace tavimond::bench
