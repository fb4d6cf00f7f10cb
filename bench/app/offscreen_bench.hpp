#pragma once

// The desktop benchmarks' main: HOME and the XDG data, config and runtime folders point into the
// benchmark's own folder, and Qt runs on its offscreen platform, so a run never touches the user's files
// or needs a display.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>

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

// Runs the benchmarks named on the command line inside an `Application` (a QApplication or a type
// derived from it) made after useBenchHome().
template <class Application = QApplication>
int runOffscreenBenchmarks(int argc, char** argv) {
  useBenchHome();
  Application application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tavimond::bench
