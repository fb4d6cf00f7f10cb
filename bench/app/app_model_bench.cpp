// The application model on the GUI thread: how long one turn of the event loop holds it while 5,000
// photos are added, while a batch of 5,000 checked records (about 10 MB of JSON) is saved, and while
// 100 photos of 24 megapixels are saved into their files.
// Counters: max_turn_ms, the longest single task the loop ran; total_s, the whole add.
#include "app/model/app_model.hpp"

#include "../core/bench_photos.hpp"
#include "app/model/thread_work_pool.hpp"
#include "core/photo/photo_file.hpp"
#include "core/places/place_finder.hpp"
#include "core/records/batch_file.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

namespace tavimond::app {
namespace {

using Clock = std::chrono::steady_clock;

// A GUI loop on the benchmark's thread that times each task it runs; timers fire only when asked.
class TimedLoop final : public EventLoop {
 public:
  void post(Task task) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
    }
    arrived_.notify_all();
  }
  TimerId startTimer(std::chrono::milliseconds, Task task) override {
    timers_.emplace(next_, std::move(task));
    return next_++;
  }
  void cancel(TimerId timer) override { timers_.erase(timer); }

  template <class Done>
  void runUntil(Done done) {
    while (!done()) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [this] { return !posted_.empty(); });
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      timed(task);
    }
  }
  void runPosted() {
    for (;;) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      timed(task);
    }
  }
  void fireTimers() {
    auto timers = std::move(timers_);
    timers_.clear();
    for (auto& [id, task] : timers) timed(task);
  }
  double maxTurnMs = 0;

 private:
  void timed(Task& task) {
    const auto start = Clock::now();
    task();
    maxTurnMs = std::max(maxTurnMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Task> posted_;
  std::map<TimerId, Task> timers_;
  TimerId next_ = 1;
};

class NoRuntime final : public VisionRuntime {
 public:
  std::shared_ptr<LoadedVisionModel> load(const std::filesystem::path&) override { std::abort(); }
  void setBufferCacheLimit(std::size_t) override {}
  void clearBufferCache() override {}
};

class NoPrompter final : public Prompter {
 public:
  std::vector<std::filesystem::path> open(const OpenPanel&) override { return {}; }
  AlertAnswer ask(const Alert&) override { return {}; }
};

class NoLog final : public SysLog {
 public:
  void error(std::string_view) override {}
};

// The benchmark's own folders: the user's are never touched.
const std::filesystem::path& benchHome() {
  static const std::filesystem::path home = [] {
    const auto dir = bench::benchFolder() / "home";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    return dir;
  }();
  return home;
}

struct Bench {
  TimedLoop loop;
  ThreadWorkPool pool{3};
  NoPrompter prompter;
  NoLog log;
  PlaceFinder places{PlaceFinder::resourcePath()};

  std::unique_ptr<AppModel> model(const std::string& name) {
    return std::make_unique<AppModel>(AppModel::Dependencies{
        .folders = AppFolders("bench." + name),
        .settings = SettingsStore(benchHome() / "settings.json"),
        .loop = loop,
        .pool = pool,
        .prompter = prompter,
        .sysLog = log,
        .places = &places,
        .runtime = std::make_shared<NoRuntime>(),
    });
  }
};

// 5,000 small JPEGs with GPS positions and a few keywords, made once.
const std::filesystem::path& fiveThousandPhotos() {
  static const std::filesystem::path folder = [] {
    const auto dir = bench::benchFolder() / "five-thousand";
    std::filesystem::create_directories(dir);
    const auto source = dir / "source.jpg.tmp";
    bench::makeNoisePhoto(source, 64, 48);
    for (int i = 0; i < 5000; ++i)
      std::filesystem::copy_file(source, dir / ("IMG_" + std::to_string(i) + ".jpg"));
    std::filesystem::remove(source);
    return dir;
  }();
  return folder;
}

void BM_Add5000Photos(benchmark::State& state) {
  const auto& folder = fiveThousandPhotos();
  for (auto _ : state) {
    Bench bench;
    auto model = bench.model("add-" + std::to_string(state.iterations()));
    bool done = false;
    const auto start = Clock::now();
    model->add({folder}, [&](std::vector<Uuid>) { done = true; });
    bench.loop.runUntil([&] { return done; });
    state.counters["total_s"] = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["max_turn_ms"] = bench.loop.maxTurnMs;
    if (model->photos().size() != 5000) state.SkipWithError("not every photo was added");
  }
}
BENCHMARK(BM_Add5000Photos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A saved batch of 5,000 described and checked records.
void writeCheckedBatch(const std::filesystem::path& file) {
  std::vector<PhotoRecord> records;
  for (int i = 0; i < 5000; ++i) {
    PhotoRecord r;
    r.id = Uuid::random();
    r.path = (fiveThousandPhotos() / ("IMG_" + std::to_string(i) + ".jpg")).string();
    r.title = "Fishing boats moored in a quiet harbour at dawn";
    r.description =
        "Small wooden fishing boats moored side by side in a calm harbour at sunrise, with soft light.";
    for (int k = 0; k < 40; ++k) r.keywords.push_back("keyword number " + std::to_string(k));
    r.status = PhotoRecord::Status::described;
    CheckReport report;
    report.sharpness = 123.4;
    report.featurePrint = std::vector<std::uint8_t>(1400, static_cast<std::uint8_t>(i));
    r.checks = report;
    records.push_back(std::move(r));
  }
  BatchFile(std::move(records)).save(file);
}

// The save after a keystroke in a batch of 5,000 checked records. keystroke_ms: the record write;
// save_turn_ms: the GUI thread's part of the save (the snapshot); writer_ms: until the batch writer has
// encoded and written the file; first_*: the first save after launch, which encodes every record.
void BM_SaveAfterKeystroke5000CheckedRecords(benchmark::State& state) {
  Bench bench;
  benchHome();
  const AppFolders folders("bench.save");
  writeCheckedBatch(folders.batch());
  const auto launch = Clock::now();
  auto model = bench.model("save");
  state.counters["launch_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - launch).count();
  state.counters["json_mb"] = static_cast<double>(std::filesystem::file_size(folders.batch())) / 1e6;
  const auto save = [&](const char* turn, const char* writer) {
    bench.loop.maxTurnMs = 0;
    bench.loop.fireTimers();
    state.counters[turn] = bench.loop.maxTurnMs;
    const auto start = Clock::now();
    model->waitForSaves();
    state.counters[writer] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  save("first_save_turn_ms", "first_writer_ms");
  const Uuid id = model->photos()[0].id;
  int n = 0;
  for (auto _ : state) {
    bench.loop.runPosted();  // the writer's report: the texts it made
    const auto start = Clock::now();
    model->addKeywords({"word " + std::to_string(n++)}, {id});
    state.counters["keystroke_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    save("save_turn_ms", "writer_ms");
  }
  model->persist();
}
BENCHMARK(BM_SaveAfterKeystroke5000CheckedRecords)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// Saving 100 photos of 24 megapixels into their files, in place, through the model (one file per turn of
// the loop, the records marked saved and learned) against PhotoFile::write alone on copies of the same
// files, alternating, in the same run. ratio: model over write alone; max_turn_ms: the longest turn.
const std::filesystem::path& hundredBigPhotos(const std::string& name) {
  static const std::filesystem::path source = [] {
    const auto file = bench::benchFolder() / "big-source.jpg";
    bench::makeNoisePhoto(file);
    return file;
  }();
  static std::map<std::string, std::filesystem::path> folders;
  auto& folder = folders[name];
  if (folder.empty()) {
    folder = bench::benchFolder() / ("hundred-" + name);
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 100; ++i)
      std::filesystem::copy_file(source, folder / ("IMG_" + std::to_string(i) + ".jpg"));
  }
  return folder;
}

std::vector<PhotoRecord> describedRecords(const std::filesystem::path& folder, int round) {
  std::vector<PhotoRecord> records;
  for (int i = 0; i < 100; ++i) {
    PhotoRecord r;
    r.id = Uuid::random();
    r.path = (folder / ("IMG_" + std::to_string(i) + ".jpg")).string();
    r.title = "Fishing boats in a quiet harbour, round " + std::to_string(round);
    r.description = "Small wooden fishing boats moored side by side in a calm harbour at sunrise.";
    for (int k = 0; k < 40; ++k) r.keywords.push_back("keyword " + std::to_string(k));
    r.status = PhotoRecord::Status::described;
    records.push_back(std::move(r));
  }
  return records;
}

void BM_SaveHundredPhotosInPlace(benchmark::State& state) {
  benchHome();
  const auto& alone = hundredBigPhotos("alone");
  const auto& viaModel = hundredBigPhotos("model");
  double aloneSeconds = 0;
  double modelSeconds = 0;
  double maxTurn = 0;
  int round = 0;
  for (auto _ : state) {
    ++round;
    const auto records = describedRecords(alone, round);
    auto start = Clock::now();
    for (const auto& r : records) PhotoFile::write(r.title, r.description, r.keywords, r.path, r.path);
    aloneSeconds += std::chrono::duration<double>(Clock::now() - start).count();

    Bench bench;
    const AppFolders folders("bench.photo-save");
    BatchFile(describedRecords(viaModel, round)).save(folders.batch());
    auto model = bench.model("photo-save");
    model->setSaveModeRaw("inPlace");
    bench.loop.runPosted();
    bench.loop.maxTurnMs = 0;
    start = Clock::now();
    model->saveSelectedOrAll();
    bench.loop.runPosted();
    modelSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    maxTurn = std::max(maxTurn, bench.loop.maxTurnMs);
    if (model->progressText() != "Saved metadata into 100 photos.")
      state.SkipWithError("not every photo was saved");
    model->persist();
  }
  state.counters["alone_s"] = aloneSeconds / round;
  state.counters["model_s"] = modelSeconds / round;
  state.counters["ratio"] = modelSeconds / aloneSeconds;
  state.counters["max_turn_ms"] = maxTurn;
}
BENCHMARK(BM_SaveHundredPhotosInPlace)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tavimond::app

BENCHMARK_MAIN();
