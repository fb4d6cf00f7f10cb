// The photo list and the photo editor over a batch of 5,000 described records, offscreen:
// - keystroke_ms: one key typed into the editor's title, from the key event until the record is
//   written, the list row repainted and the editor (counters, suggestions, agency fit, checks) redrawn;
// - frame_ms (the slowest frame) and mean_frame_ms while the list scrolls a page per frame and its thumbnails
// load, with
//   gui_decodes, the decodes that ran on the GUI thread (must be 0);
// - the keyword chips of 60 keywords relaid out after a move.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "../core/bench_photos.hpp"
#include "app/desktop/editor/editor_view.hpp"
#include "app/desktop/editor/keyword_editor.hpp"
#include "app/desktop/list/photo_grid.hpp"
#include "app/desktop/list/thumbnail_cache.hpp"
#include "app/desktop/shell/qt_event_loop.hpp"
#include "app/model/app_model.hpp"
#include "app/model/thread_work_pool.hpp"
#include "core/places/place_finder.hpp"
#include "core/records/batch_file.hpp"
#include "offscreen_bench.hpp"
#include "silent_ports.hpp"

namespace tavimond::desktop {
namespace {

using bench::NoLog;
using bench::NoPrompter;
using bench::NoRuntime;

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A model over a saved batch of `count` described records, each its own small JPEG.
struct Batch {
  explicit Batch(int count) : folders("bench.editor." + std::to_string(count)) {
    const auto dir = bench::benchFolder() / "editor-photos";
    std::filesystem::create_directories(dir);
    const auto source = dir / "source.jpg.tmp";
    bench::makeNoisePhoto(source, 640, 480);
    std::vector<PhotoRecord> records;
    for (int i = 0; i < count; ++i) {
      const auto path = dir / ("IMG_" + std::to_string(i) + ".jpg");
      if (!std::filesystem::exists(path)) std::filesystem::copy_file(source, path);
      PhotoRecord r;
      r.id = Uuid::random();
      r.path = path.string();
      r.title = "Fishing boats moored in a quiet harbour at dawn";
      r.description = "Small wooden fishing boats moored side by side in a calm harbour at sunrise.";
      for (int k = 0; k < 40; ++k) r.keywords.push_back("keyword number " + std::to_string(k));
      r.status = PhotoRecord::Status::described;
      r.info.pixelWidth = 640;
      r.info.pixelHeight = 480;
      records.push_back(std::move(r));
    }
    BatchFile(std::move(records)).save(folders.batch());
    model = std::make_unique<app::AppModel>(app::AppModel::Dependencies{
        .folders = folders,
        .settings = SettingsStore(bench::benchFolder() / "settings.json"),
        .loop = loop,
        .pool = pool,
        .prompter = prompter,
        .sysLog = log,
        .places = &places,
        .runtime = std::make_shared<NoRuntime>(),
    });
  }
  AppFolders folders;
  QtEventLoop loop;
  app::ThreadWorkPool pool{3};
  NoPrompter prompter;
  NoLog log;
  PlaceFinder places{PlaceFinder::resourcePath()};
  std::unique_ptr<app::AppModel> model;
};

void BM_TitleKeystroke(benchmark::State& state) {
  Batch batch(5000);
  ThumbnailCache thumbnails;
  PhotoGrid grid(*batch.model, thumbnails);
  EditorView editor(*batch.model, thumbnails, batch.places);
  grid.resize(340, 760);
  editor.resize(840, 760);
  grid.show();
  editor.show();
  const Uuid id = batch.model->photos()[2500].id;
  batch.model->setSelection({id});
  editor.edit(id);
  QApplication::processEvents();
  QLineEdit* title = editor.titleField();
  title->setFocus();
  title->end(false);
  double slowest = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(title, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(title, &release);
    grid.viewport()->repaint();
    editor.viewport()->repaint();
    const double took = ms(Clock::now() - start);
    slowest = std::max(slowest, took);
    state.SetIterationTime(took / 1000);
  }
  state.counters["slowest_ms"] = slowest;
  if (batch.model->photos()[2500].title.size() <= 47)
    state.SkipWithError("the keystrokes did not reach the record");
}
BENCHMARK(BM_TitleKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);

void BM_ScrollWhileThumbnailsLoad(benchmark::State& state) {
  Batch batch(5000);
  const auto gui = std::this_thread::get_id();
  std::atomic<int> guiDecodes = 0, decodes = 0;
  const auto decoder = ThumbnailCache::coreDecoder();
  double slowest = 0, total = 0;
  int frames = 0;
  for (auto _ : state) {
    ThumbnailCache thumbnails([&](const std::string& path, int side) {
      ++decodes;
      if (std::this_thread::get_id() == gui) ++guiDecodes;
      return decoder(path, side);
    });
    PhotoGrid grid(*batch.model, thumbnails);
    grid.resize(340, 760);
    grid.show();
    QApplication::processEvents();
    QScrollBar* bar = grid.verticalScrollBar();
    for (int frame = 0; bar->value() < bar->maximum() && frame < 400; ++frame) {
      const auto start = Clock::now();
      bar->setValue(bar->value() + bar->pageStep());
      QApplication::processEvents();  // thumbnails that arrived meanwhile
      grid.viewport()->repaint();
      const double took = ms(Clock::now() - start);
      slowest = std::max(slowest, took);
      total += took;
      ++frames;
    }
  }
  state.counters["frame_ms"] = slowest;
  state.counters["mean_frame_ms"] = frames ? total / frames : 0;
  state.counters["decodes"] = decodes.load();
  state.counters["gui_decodes"] = guiDecodes.load();
}
BENCHMARK(BM_ScrollWhileThumbnailsLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// chips_ms: the keyword chips of 60 keywords rebuilt and laid out after one keyword moved, as a drop,
// a removal or an addition makes them.
void BM_KeywordChipsRelayout(benchmark::State& state) {
  KeywordEditor editor;
  editor.resize(760, 400);
  editor.show();
  std::vector<std::string> keywords;
  for (int k = 0; k < 60; ++k) keywords.push_back("keyword number " + std::to_string(k));
  editor.display(keywords, [](std::vector<std::string>) {});
  QApplication::processEvents();
  for (auto _ : state) {
    const auto start = Clock::now();
    std::rotate(keywords.begin(), keywords.begin() + 1, keywords.begin() + 12);  // the first moves to 11th
    editor.display(keywords, [](std::vector<std::string>) {});
    editor.layout()->activate();
    editor.repaint();
    state.SetIterationTime(ms(Clock::now() - start) / 1000);
    QApplication::processEvents();  // the old chips are freed outside the measured pass
  }
}
BENCHMARK(BM_KeywordChipsRelayout)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

}  // namespace
}  // namespace tavimond::desktop

int main(int argc, char** argv) { return tavimond::bench::runOffscreenBenchmarks(argc, argv); }
