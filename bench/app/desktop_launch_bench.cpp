// The desktop program's launch: how long until the main window shows a saved batch of 5,000 described
// records (the model loads the batch, the window builds its list and paints once, offscreen), against
// the same window over an empty batch; and how long a second launch of the built program takes to hand
// a link to the running copy and end, against a headless launch that only reads its arguments.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "../core/bench_photos.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/shell/main_window.hpp"
#include "app/desktop/shell/qt_event_loop.hpp"
#include "app/model/app_model.hpp"
#include "app/model/thread_work_pool.hpp"
#include "core/build_config.hpp"
#include "core/places/place_finder.hpp"
#include "core/records/batch_file.hpp"
#include "offscreen_bench.hpp"
#include "silent_ports.hpp"

extern char** environ;

namespace tavimond::desktop {
namespace {

using bench::NoLog;
using bench::NoPrompter;
using bench::NoRuntime;

using Clock = std::chrono::steady_clock;

// A saved batch of `count` described records over real files.
void writeBatch(const std::filesystem::path& file, int count) {
  const auto dir = bench::benchFolder() / "photos";
  std::filesystem::create_directories(dir);
  const auto source = dir / "source.jpg.tmp";
  bench::makeNoisePhoto(source, 64, 48);
  std::vector<PhotoRecord> records;
  for (int i = 0; i < count; ++i) {
    const auto path = dir / ("IMG_" + std::to_string(i) + ".jpg");
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    PhotoRecord r;
    r.id = Uuid::random();
    r.path = path.string();
    r.title = "Fishing boats moored in a quiet harbour at dawn";
    r.description = "Small wooden fishing boats moored side by side in a calm harbour at sunrise.";
    for (int k = 0; k < 40; ++k) r.keywords.push_back("keyword number " + std::to_string(k));
    r.status = PhotoRecord::Status::described;
    records.push_back(std::move(r));
  }
  BatchFile(std::move(records)).save(file);
}

// window_ms: from the model's creation until the window has painted its first frame. Argument: the
// records in the saved batch.
void BM_WindowShown(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const AppFolders folders("bench.window." + std::to_string(count));
  writeBatch(folders.batch(), count);
  QtEventLoop loop;
  app::ThreadWorkPool pool(3);
  NoPrompter prompter;
  NoLog log;
  PlaceFinder places(PlaceFinder::resourcePath());
  for (auto _ : state) {
    const auto start = Clock::now();
    app::AppModel model(app::AppModel::Dependencies{
        .folders = folders,
        .settings = SettingsStore(bench::benchFolder() / "settings.json"),
        .loop = loop,
        .pool = pool,
        .prompter = prompter,
        .sysLog = log,
        .places = &places,
        .runtime = std::make_shared<NoRuntime>(),
    });
    AppModelQt modelQt(model);
    MainWindow window(modelQt, MainWindow::Hooks{.quit = [] {},
                                                 .openSettings = [] {},
                                                 .openPortfolio = [] {},
                                                 .updatesConfigured = [] { return false; },
                                                 .checkForUpdates = [] {}});
    window.show();
    QApplication::processEvents();
    window.repaint();
    state.counters["window_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (model.photos().size() != static_cast<std::size_t>(count))
      state.SkipWithError("the batch did not load");
    model.setShowModelSetup(false);
  }
}
BENCHMARK(BM_WindowShown)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

pid_t launch(const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(TAVIMOND_PROGRAM)};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, TAVIMOND_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  return pid;
}

// The baseline: the program started with no photos to check, which reads its arguments and ends.
void BM_HeadlessLaunch(benchmark::State& state) {
  for (auto _ : state) {
    int status = 0;
    ::waitpid(launch({"--check"}), &status, 0);
  }
}
BENCHMARK(BM_HeadlessLaunch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// handover_ms: a second launch of the program, from its start until it has handed its link over and
// ended.
void BM_SecondLaunchHandsOver(benchmark::State& state) {
  const auto socket =
      std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / (std::string(build::applicationId) + ".socket");
  const pid_t first = launch({});
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(socket) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto photo = bench::benchFolder() / "photos" / "IMG_1.jpg";
  for (auto _ : state) {
    const auto start = Clock::now();
    int status = 0;
    ::waitpid(launch({"tavimond://add?path=" + photo.string()}), &status, 0);
    state.counters["handover_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the hand-over failed");
  }
  ::kill(first, SIGTERM);
  ::waitpid(first, nullptr, 0);
}
BENCHMARK(BM_SecondLaunchHandsOver)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace tavimond::desktop

// The benchmark's own home and runtime folders, and the offscreen platform.
int main(int argc, char** argv) { return tavimond::bench::runOffscreenBenchmarks(argc, argv); }
