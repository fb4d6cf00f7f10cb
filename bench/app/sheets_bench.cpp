// The export sheet and the settings window over a batch of 5,000 described photos: opening the export
// sheet (rows and warnings of four agencies) and answering a toggle, against computing the export rows
// alone; opening the settings window with both models installed. Times are per operation.
#include <QApplication>
#include <QCheckBox>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "../core/bench_photos.hpp"
#include "app/desktop/settings/settings_view.hpp"
#include "app/desktop/sheets/export_sheet.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "app/model/app_model.hpp"
#include "core/export/csv_export.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/places/place_finder.hpp"
#include "core/records/batch_file.hpp"
#include "offscreen_bench.hpp"
#include "silent_ports.hpp"

namespace tavimond::desktop {
namespace {

using bench::NoLog;
using bench::NoPrompter;
using bench::NoRuntime;

// Drops every posted task and timer callback, so work the model defers to its event loop never
// runs, and the timings hold only what happens within the calls themselves and in Qt's own events.
class IdleLoop final : public app::EventLoop {
 public:
  void post(Task) override {}
  // The task is dropped, but the ids still differ (1, then 2, and so on), so the caller can tell
  // its timers apart.
  TimerId startTimer(std::chrono::milliseconds, Task) override { return next_++; }
  void cancel(TimerId) override {}

 private:
  TimerId next_ = 1;
};

// Discards the work instead of running it, so code waiting for a result from this pool would wait
// forever.
class InlinePool final : public app::WorkPool {
 public:
  void run(std::function<void()>) override {}
};

struct Bench {
  Bench() {
    const auto home = bench::benchFolder() / "sheets-home";
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    settingsFile = home / "settings.json";
    std::vector<PhotoRecord> records;
    for (int i = 0; i < 5000; ++i) {
      PhotoRecord record;
      record.id = Uuid::random();
      record.path = "/nowhere/IMG_" + std::to_string(i) + ".jpg";  // kept: its words exist nowhere else
      record.status = PhotoRecord::Status::described;
      record.title = "Red bicycle leaning on a railing by a canal in the early morning light";
      record.description = "A red bicycle leans on a railing by a quiet canal in the early morning.";
      // Photo 0 gets keyword0 to keyword2 and photo 1 gets keyword0 to keyword39, so the batch
      // mixes short and long rows: 2,500 × 3 + 2,500 × 40 = 107,500 keywords.
      for (int k = 0; k < (i % 2 ? 40 : 3); ++k) record.keywords.push_back("keyword" + std::to_string(k));
      records.push_back(std::move(record));
    }
    // Saved before the model is made, since the records are moved away here and reach the model
    // only through its folders.
    BatchFile(std::move(records)).save(folders.batch());
    model = std::make_unique<app::AppModel>(app::AppModel::Dependencies{
        .folders = folders,
        .settings = SettingsStore(settingsFile),
        .loop = loop,
        .pool = pool,
        .prompter = prompter,
        .sysLog = log,
        .places = &places,
        .runtime = std::make_shared<NoRuntime>(),
        .engine = &pool,
        .background = &pool,
        .downloads = &pool,
    });
    // Each model file holds just "x" beside a marker with the entry's revision. That serves for
    // display only: loading one would end in NoRuntime::load, which aborts.
    for (const VisionModel& entry : VisionModel::all()) {
      const auto folder = model->store().folder(entry);
      for (const auto& file : entry.files) fs::writeFileAtomically(folder / file.path, "x");
      fs::writeFileAtomically(folder / ModelStore::markerName, entry.revision);
    }
  }

  AppFolders folders{"bench.sheets"};
  std::filesystem::path settingsFile;
  IdleLoop loop;
  InlinePool pool;
  NoPrompter prompter;
  NoLog log;
  PlaceFinder places{PlaceFinder::resourcePath()};
  // Declared last so that it is destroyed first: it was given pointers to the pool and the places
  // above.
  std::unique_ptr<app::AppModel> model;
};

// Built on the first call and shared by all benchmarks, which call it before their timed loops so
// that the setup isn't measured. Changes made to the model carry over to later benchmarks.
Bench& bench() {
  static Bench instance;
  return instance;
}

// The part of the next benchmark spent collecting the items; the difference between the two is the
// cost of the CSV rows.
void BM_ExportItemsAlone(benchmark::State& state) {
  auto& model = *bench().model;
  for (auto _ : state) benchmark::DoNotOptimize(model.exportItems());
}
BENCHMARK(BM_ExportItemsAlone)->Unit(benchmark::kMillisecond);

// The baseline: the rows and warnings of the four agencies, without any window.
void BM_ExportRowsAlone(benchmark::State& state) {
  auto& model = *bench().model;
  for (auto _ : state) {
    const auto items = model.exportItems();
    for (const AgencyCSV kind : AgencyCSV::all()) benchmark::DoNotOptimize(CSVExport::rows(items, kind));
  }
}
BENCHMARK(BM_ExportRowsAlone)->Unit(benchmark::kMillisecond);

// The Qt wrapper and the sheet are made and destroyed in each iteration, so their teardown counts
// too.
void BM_ExportSheetOpens(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    AppModelQt qt(*b.model);
    ExportSheet sheet(qt, b.prompter, {});
    sheet.show();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_ExportSheetOpens)->Unit(benchmark::kMillisecond);

// One sheet stays open throughout. Each click flips the box, so the result averages switching the
// agency on and off.
void BM_ExportSheetToggle(benchmark::State& state) {
  auto& b = bench();
  AppModelQt qt(*b.model);
  ExportSheet sheet(qt, b.prompter, {});
  sheet.show();
  QApplication::processEvents();
  for (auto _ : state) {
    sheet.block(AgencyCSV::vecteezy).toggle->click();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_ExportSheetToggle)->Unit(benchmark::kMillisecond);

// Only the view is made anew each time; the updater and the Qt wrapper are set up outside the
// timing.
void BM_SettingsWindowOpens(benchmark::State& state) {
  auto& b = bench();
  app::UpdaterService updater(SettingsStore(b.settingsFile), b.log, nullptr);
  AppModelQt qt(*b.model);
  for (auto _ : state) {
    SettingsView view(qt, updater);
    view.show();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_SettingsWindowOpens)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavimond::desktop

int main(int argc, char** argv) { return tavimond::bench::runOffscreenBenchmarks(argc, argv); }
