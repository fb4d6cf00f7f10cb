// The photo list of the main window over 5,000 photos of 24 megapixels, offscreen. The photos are 50
// distinct JPEGs, each linked under 100 names, so that every row decodes a thumbnail of its own. The
// check pass is held back (its work is never run), so that only the list's own work is measured.
// - BM_AddFiveThousandPhotos: adding the folder to an empty batch with the window open, alternating
//   with the same add and no window (the baseline): total_s, bare_s, ratio; max_step_ms, the longest
//   single event the GUI thread handled from the add until a second after it ended (the batch save
//   included), longest_step its event type; max_wait_ms, the longest a call posted to the GUI thread
//   waited.
// - BM_ScrollTopToBottom: the list scrolled a page per frame at 60 frames a second while thumbnails
//   load: frame_ms (the slowest frame), mean_frame_ms, max_step_ms, against the same scroll with a
//   decoder that hands its picture at once (base_frame_ms, ratio of the means); decodes, and
//   gui_decodes, the decodes that ran on the GUI thread (must be 0).
// - BM_SelectOneRow: a click on a row until its editor has painted (select_ms the slowest);
//   BM_SelectAll: Ctrl+A on the list until the multi-selection panel has painted (select_all_ms the
//   slowest). Each alternates with the same in a window of 50 photos (base_ms, ratio).
// load1: the machine's load average over the last minute, at the end of each benchmark.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include "../core/bench_photos.hpp"
#include "app/desktop/editor/detail_views.hpp"
#include "app/desktop/editor/editor_view.hpp"
#include "app/desktop/list/photo_grid.hpp"
#include "app/desktop/list/thumbnail_cache.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "app/desktop/shell/main_window.hpp"
#include "app/desktop/shell/qt_event_loop.hpp"
#include "app/model/app_model.hpp"
#include "app/model/thread_work_pool.hpp"
#include "core/places/place_finder.hpp"
#include "core/records/batch_file.hpp"
#include "gui_probe.hpp"
#include "offscreen_bench.hpp"
#include "silent_ports.hpp"

namespace tavimond::desktop {
namespace {

using bench::GuiStallProbe;
using bench::millisecondsOf;
using bench::NoLog;
using bench::NoPrompter;
using bench::NoRuntime;
using bench::ProbedApplication;

using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 5000;
constexpr int kDistinct = 50;

// Work that is handed over and never run: the check pass stays where it starts.
class HeldWork final : public app::WorkPool {
 public:
  void run(std::function<void()>) override {}
};

void reportLoad(benchmark::State& state) {
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

// IMG_0.jpg ... IMG_4999.jpg, links to 50 distinct 6000 x 4000 JPEGs (made once, three at a time).
const std::filesystem::path& bigPhotoFolder() {
  static const std::filesystem::path folder = [] {
    const auto sources = bench::benchFolder() / "big-sources";
    const auto dir = bench::benchFolder() / "big-list";
    std::filesystem::create_directories(sources);
    std::filesystem::create_directories(dir);
    if (VIPS_INIT("bench") != 0) std::abort();
    std::atomic<int> next = 0;
    std::vector<std::thread> makers;
    for (int t = 0; t < 3; ++t) {
      makers.emplace_back([&] {
        for (int i; (i = next++) < kDistinct;) {
          bench::makeNoisePhoto(sources / ("source-" + std::to_string(i) + ".jpg"), 6000, 4000, 12,
                                2463534242u + 7919u * static_cast<std::uint32_t>(i));
        }
      });
    }
    for (auto& maker : makers) maker.join();
    for (int i = 0; i < kPhotos; ++i) {
      std::filesystem::create_hard_link(sources / ("source-" + std::to_string(i % kDistinct) + ".jpg"),
                                        dir / ("IMG_" + std::to_string(i) + ".jpg"));
    }
    return dir;
  }();
  return folder;
}

const PlaceFinder& places() {
  static const PlaceFinder finder(PlaceFinder::resourcePath());
  return finder;
}

// A saved batch of the first `count` photos, described and checked (nothing found).
AppFolders savedBatch(int count) {
  AppFolders folders("bench.list.saved." + std::to_string(count));
  if (std::filesystem::exists(folders.batch())) return folders;
  std::vector<PhotoRecord> records;
  for (int i = 0; i < count; ++i) {
    PhotoRecord r;
    r.id = Uuid::random();
    r.path = (bigPhotoFolder() / ("IMG_" + std::to_string(i) + ".jpg")).string();
    r.title = "Fishing boats moored in a quiet harbour at dawn";
    r.description = "Small wooden fishing boats moored side by side in a calm harbour at sunrise.";
    for (int k = 0; k < 40; ++k) r.keywords.push_back("keyword number " + std::to_string(k));
    r.status = PhotoRecord::Status::described;
    r.info.pixelWidth = 6000;
    r.info.pixelHeight = 4000;
    CheckReport report;
    report.sharpness = 450;
    report.colorProfile = "sRGB";
    report.featurePrint = std::vector<std::uint8_t>(1400, static_cast<std::uint8_t>(i));
    r.checks = report;
    records.push_back(std::move(r));
  }
  BatchFile(std::move(records)).save(folders.batch());
  return folders;
}

// The application model with its ports on Qt's loop, and optionally the main window over it.
struct Session {
  explicit Session(const AppFolders& folders)
      : model(app::AppModel::Dependencies{
            .folders = folders,
            .settings = SettingsStore(bench::benchFolder() / "settings.json"),
            .loop = loop,
            .pool = pool,
            .prompter = prompter,
            .sysLog = log,
            .places = &places(),
            .runtime = std::make_shared<NoRuntime>(),
            .background = &held,
        }),
        modelQt(model) {}
  ~Session() {
    window.reset();
    QApplication::processEvents();  // panels deleted later go now
  }

  MainWindow& openWindow() {
    window =
        std::make_unique<MainWindow>(modelQt, MainWindow::Hooks{.quit = [] {},
                                                                .openSettings = [] {},
                                                                .openPortfolio = [] {},
                                                                .updatesConfigured = [] { return false; },
                                                                .checkForUpdates = [] {}});
    window->show();
    QApplication::processEvents();
    model.setShowModelSetup(false);  // no model is installed: the start-up task asks for one
    QApplication::processEvents();
    return *window;
  }

  QtEventLoop loop;
  app::ThreadWorkPool pool{3};
  HeldWork held;
  NoPrompter prompter;
  NoLog log;
  app::AppModel model;
  AppModelQt modelQt;
  std::unique_ptr<MainWindow> window;
};

// Turns the loop, sleeping while it has nothing to do, until `done()`; `done` must turn true in an event.
template <class Done>
void pumpUntil(Done done) {
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Turns the loop, sleeping while it has nothing to do, until the time.
void pumpUntilTime(Clock::time_point end) {
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  while (Clock::now() < end) {
    if (!wake.isActive()) wake.start(static_cast<int>(std::ceil(millisecondsOf(end - Clock::now()))));
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

void pumpFor(std::chrono::milliseconds span) { pumpUntilTime(Clock::now() + span); }

// Adds the folder and returns the seconds until the add reported its end.
double addFolder(Session& session) {
  bool done = false;
  const auto start = Clock::now();
  session.model.add({bigPhotoFolder()}, [&](std::vector<Uuid>) { done = true; });
  pumpUntil([&] { return done; });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_AddFiveThousandPhotos(benchmark::State& state) {
  bigPhotoFolder();
  auto& app = ProbedApplication::instance();
  double bare = 0, windowed = 0, maxStep = 0, maxWait = 0;
  QEvent::Type longest = QEvent::None;
  int round = 0;
  for (auto _ : state) {
    ++round;
    {
      Session session(AppFolders("bench.list.add-bare." + std::to_string(round)));
      bare += addFolder(session);
      if (session.model.photos().size() != kPhotos) state.SkipWithError("not every photo was added");
    }
    Session session(AppFolders("bench.list.add-window." + std::to_string(round)));
    MainWindow& window = session.openWindow();
    GuiStallProbe probe;
    app.resetSteps();
    windowed += addFolder(session);
    pumpFor(std::chrono::milliseconds(1000));  // the batch save and the first thumbnails
    if (app.longestStepMs > maxStep) {
      maxStep = app.longestStepMs;
      longest = app.longestStepType;
    }
    maxWait = std::max(maxWait, probe.longestWaitMs());
    if (session.model.photos().size() != kPhotos || window.photoList()->model()->rowCount() != kPhotos)
      state.SkipWithError("not every photo was listed");
  }
  state.counters["total_s"] = windowed / round;
  state.counters["bare_s"] = bare / round;
  state.counters["ratio"] = windowed / bare;
  state.counters["max_step_ms"] = maxStep;
  state.counters["longest_step"] = static_cast<double>(longest);
  state.counters["max_wait_ms"] = maxWait;
  reportLoad(state);
}
BENCHMARK(BM_AddFiveThousandPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

struct ScrollFigures {
  double slowest = 0;
  double total = 0;
  int frames = 0;
};

// Scrolls the list from top to bottom, a page per frame, one frame every 16 ms; events that arrive
// between frames (thumbnails) are handled between them.
void scrollOnce(app::AppModel& model, const ThumbnailCache::Decoder& decoder, ScrollFigures& figures) {
  ThumbnailCache thumbnails(decoder);
  PhotoGrid grid(model, thumbnails);
  grid.resize(340, 660);  // the main window's sidebar
  grid.show();
  QApplication::processEvents();
  QScrollBar* bar = grid.verticalScrollBar();
  auto next = Clock::now();
  while (bar->value() < bar->maximum()) {
    next += std::chrono::microseconds(16667);
    const auto start = Clock::now();
    bar->setValue(bar->value() + bar->pageStep());
    QApplication::processEvents();
    grid.viewport()->repaint();
    const double took = millisecondsOf(Clock::now() - start);
    figures.slowest = std::max(figures.slowest, took);
    figures.total += took;
    ++figures.frames;
    pumpUntilTime(next);
  }
  // Pictures still on their way are dropped with the list.
}

void BM_ScrollTopToBottom(benchmark::State& state) {
  Session session(savedBatch(kPhotos));
  auto& app = ProbedApplication::instance();
  const auto gui = std::this_thread::get_id();
  std::atomic<int> guiDecodes = 0, decodes = 0;
  const auto decoder = ThumbnailCache::coreDecoder();
  const ThumbnailCache::Decoder counted = [&](const std::string& path, int side) {
    ++decodes;
    if (std::this_thread::get_id() == gui) ++guiDecodes;
    return decoder(path, side);
  };
  const QImage ready = [] {
    QImage image(120, 80, QImage::Format_RGB888);
    image.fill(Qt::darkCyan);
    return image;
  }();
  const ThumbnailCache::Decoder instant = [&](const std::string&, int) {
    return std::optional<QImage>(ready);
  };
  ScrollFigures real, base;
  double maxStep = 0;
  for (auto _ : state) {
    scrollOnce(session.model, instant, base);
    app.resetSteps();
    scrollOnce(session.model, counted, real);
    maxStep = std::max(maxStep, app.longestStepMs);
  }
  state.counters["frame_ms"] = real.slowest;
  state.counters["mean_frame_ms"] = real.frames ? real.total / real.frames : 0;
  state.counters["frames"] = real.frames;
  state.counters["base_frame_ms"] = base.slowest;
  state.counters["ratio"] = base.total > 0 ? real.total / base.total : 0;
  state.counters["max_step_ms"] = maxStep;
  state.counters["decodes"] = decodes.load();
  state.counters["gui_decodes"] = guiDecodes.load();
  reportLoad(state);
}
BENCHMARK(BM_ScrollTopToBottom)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void click(PhotoGrid& list, int row) {
  const QPoint at = list.visualRect(list.rows().index(row)).center();
  const QPoint global = list.viewport()->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(list.viewport(), &release);
}

// Milliseconds from `act` until the window has handled what it posted and painted.
template <class Act>
double untilPainted(MainWindow& window, Act act) {
  const auto start = Clock::now();
  act();
  QApplication::processEvents();
  window.repaint();
  return millisecondsOf(Clock::now() - start);
}

// One click on a row not selected, in windows of 5,000 and of 50 photos, alternating.
void BM_SelectOneRow(benchmark::State& state) {
  Session big(savedBatch(kPhotos)), small(savedBatch(50));
  MainWindow& bigWindow = big.openWindow();
  MainWindow& smallWindow = small.openWindow();
  double slowest = 0, total = 0, baseTotal = 0;
  int n = 0;
  for (auto _ : state) {
    const int row = 2 + (n++ % 2) * 3;
    const double took = untilPainted(bigWindow, [&] { click(*bigWindow.photoList(), row); });
    baseTotal += untilPainted(smallWindow, [&] { click(*smallWindow.photoList(), row); });
    slowest = std::max(slowest, took);
    total += took;
    state.SetIterationTime(took / 1000);
    const auto* editor = qobject_cast<EditorView*>(bigWindow.detail());
    if (editor == nullptr || big.model.selection().size() != 1 ||
        *big.model.selection().begin() != big.model.photos()[static_cast<std::size_t>(row)].id)
      state.SkipWithError("the row's editor did not show");
    pumpFor(std::chrono::milliseconds(100));  // its preview arrives, outside the measured part
  }
  state.counters["select_ms"] = slowest;
  state.counters["base_ms"] = baseTotal / n;
  state.counters["ratio"] = total / baseTotal;
  reportLoad(state);
}
BENCHMARK(BM_SelectOneRow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Ctrl+A on the list with one row selected, in windows of 5,000 and of 50 photos, alternating.
void BM_SelectAll(benchmark::State& state) {
  Session big(savedBatch(kPhotos)), small(savedBatch(50));
  MainWindow& bigWindow = big.openWindow();
  MainWindow& smallWindow = small.openWindow();
  const auto selectAll = [](MainWindow& window) {
    return untilPainted(window, [&] {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
      QApplication::sendEvent(window.photoList(), &key);
    });
  };
  double slowest = 0, total = 0, baseTotal = 0;
  int n = 0;
  for (auto _ : state) {
    ++n;
    state.PauseTiming();
    untilPainted(bigWindow, [&] { click(*bigWindow.photoList(), 2); });
    untilPainted(smallWindow, [&] { click(*smallWindow.photoList(), 2); });
    state.ResumeTiming();
    const double took = selectAll(bigWindow);
    baseTotal += selectAll(smallWindow);
    slowest = std::max(slowest, took);
    total += took;
    state.SetIterationTime(took / 1000);
    if (qobject_cast<MultiSelectionView*>(bigWindow.detail()) == nullptr ||
        big.model.selection().size() != kPhotos)
      state.SkipWithError("the multi-selection panel did not show");
  }
  state.counters["select_all_ms"] = slowest;
  state.counters["base_ms"] = baseTotal / n;
  state.counters["ratio"] = total / baseTotal;
  reportLoad(state);
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace
}  // namespace tavimond::desktop

// The benchmark's own home and runtime folders, the offscreen platform and the probed application.
int main(int argc, char** argv) {
  return tavimond::bench::runOffscreenBenchmarks<tavimond::bench::ProbedApplication>(argc, argv);
}
