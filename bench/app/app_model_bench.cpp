// The application model on the GUI thread: how long one turn of the event loop holds it while 5,000
// photos are added, while a batch of 5,000 checked records (about 16 MB of JSON) is saved (also against
// BatchFile::save of the same records), and while 100 photos of 24 megapixels are saved into their
// files; what a 1 GB model download costs it; a buyer-search import of 100,000 lines; and the learning
// scan of 2,000 photos against reading them.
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
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/fs/atomic_file.hpp"
#include "silent_ports.hpp"

namespace tavimond::app {
namespace {

using bench::NoLog;
using bench::NoPrompter;
using bench::NoRuntime;

using Clock = std::chrono::steady_clock;

// A GUI loop on the benchmark's thread that times each task it runs; timers fire only when asked.
class TimedLoop final : public EventLoop {
 public:
  void post(Task task) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
      maxWaiting = std::max(maxWaiting, posted_.size());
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
  // Runs posted tasks as they arrive until `span` has passed.
  void runFor(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_until(lock, end, [this] { return !posted_.empty(); })) return;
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
  double totalMs = 0;          // every task's time together
  std::size_t ran = 0;         // tasks run
  std::size_t maxWaiting = 0;  // the most tasks ever waiting at once

 private:
  void timed(Task& task) {
    const auto start = Clock::now();
    task();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    maxTurnMs = std::max(maxTurnMs, ms);
    totalMs += ms;
    ++ran;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Task> posted_;
  std::map<TimerId, Task> timers_;
  TimerId next_ = 1;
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

  std::unique_ptr<AppModel> model(const std::string& name, std::string hub = ModelDownloader::hubAddress) {
    return std::make_unique<AppModel>(AppModel::Dependencies{
        .folders = AppFolders("bench." + name),
        .settings = SettingsStore(benchHome() / "settings.json"),
        .loop = loop,
        .pool = pool,
        .prompter = prompter,
        .sysLog = log,
        .places = &places,
        .runtime = std::make_shared<NoRuntime>(),
        .hubAddress = std::move(hub),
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

// Saving the batch of 5,000 checked records through the model against BatchFile::save of the same
// records, alternating, in the same run. Each round launches the model anew and lets the save delay
// pass, as a user's first change after launch would (launch_gui_ms: the GUI thread's time in it,
// launch_turn_ms its longest turn). *_total_ms: from the timer's firing until the file is written;
// *_gui_ms: the GUI thread's part of it (the snapshot, and taking back the texts the writer made);
// cold_*: the first save after launch, warm_*: the save after one keystroke; quit_ms: persist() at quit
// after one more keystroke, which the GUI thread waits for; ratio: cold total over BatchFile::save.
void BM_PersistFiveThousandCheckedRecords(benchmark::State& state) {
  Bench bench;
  benchHome();
  const AppFolders folders("bench.persist");
  writeCheckedBatch(folders.batch());
  const auto baseline = bench::benchFolder() / "persist-baseline.json";
  double base = 0, coldTotal = 0, coldGui = 0, warmTotal = 0, warmGui = 0, quit = 0, coldGuiMax = 0,
         warmGuiMax = 0, launchGui = 0, launchTurn = 0;
  int n = 0;
  const auto since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    auto model = bench.model("persist");
    bench.loop.totalMs = 0;
    bench.loop.maxTurnMs = 0;
    bench.loop.runFor(AppModel::kSaveDelay);
    launchGui += bench.loop.totalMs;
    launchTurn = std::max(launchTurn, bench.loop.maxTurnMs);
    const Uuid id = model->photos()[0].id;
    const auto save = [&](double& total, double& gui, double& guiMax) {
      model->addKeywords({"word " + std::to_string(n++)}, {id});
      bench.loop.totalMs = 0;
      const auto start = Clock::now();
      bench.loop.fireTimers();
      model->waitForSaves();
      bench.loop.runPosted();  // the writer's report
      total += since(start);
      gui += bench.loop.totalMs;
      guiMax = std::max(guiMax, bench.loop.totalMs);
    };
    save(coldTotal, coldGui, coldGuiMax);
    save(warmTotal, warmGui, warmGuiMax);
    model->addKeywords({"word " + std::to_string(n++)}, {id});
    auto start = Clock::now();
    model->persist();
    quit += since(start);

    const BatchFile same(model->photos());
    start = Clock::now();
    same.save(baseline);
    base += since(start);
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["base_ms"] = base / rounds;
  state.counters["cold_total_ms"] = coldTotal / rounds;
  state.counters["cold_gui_ms"] = coldGui / rounds;
  state.counters["cold_gui_max_ms"] = coldGuiMax;
  state.counters["warm_total_ms"] = warmTotal / rounds;
  state.counters["warm_gui_ms"] = warmGui / rounds;
  state.counters["warm_gui_max_ms"] = warmGuiMax;
  state.counters["quit_ms"] = quit / rounds;
  state.counters["launch_gui_ms"] = launchGui / rounds;
  state.counters["launch_turn_ms"] = launchTurn;
  state.counters["ratio"] = coldTotal / base;
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}
BENCHMARK(BM_PersistFiveThousandCheckedRecords)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Saving 100 photos of 24 megapixels into their files, in place, through the model (the files written on
// the pool one after the other, each outcome a turn of the loop that marks its record saved and learns it)
// against PhotoFile::write alone on copies of the same files, alternating, in the same run. ratio: model over
// write alone; max_turn_ms: the longest turn.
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
    // The files are written on the pool; the loop runs each outcome as it arrives.
    bench.loop.runUntil([&] { return !model->savingPhotos(); });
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
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}
BENCHMARK(BM_SaveHundredPhotosInPlace)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// An HTTP server on 127.0.0.1 that sends one file for every request, streamed from the disk.
class FileServer {
 public:
  explicit FileServer(std::filesystem::path file) : file_(std::move(file)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FileServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const int fd = ::open(file_.c_str(), O_RDONLY);
      const auto size = static_cast<std::size_t>(std::filesystem::file_size(file_));
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
      if (::write(connection, head.data(), head.size()) == static_cast<ssize_t>(head.size())) {
        off_t offset = 0;
        while (static_cast<std::size_t>(offset) < size) {
          if (::sendfile(connection, fd, &offset, size - static_cast<std::size_t>(offset)) <= 0) break;
        }
      }
      ::close(fd);
      ::close(connection);
    }
  }

  std::filesystem::path file_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A 1 GB model file of repeating bytes and the catalog entry for it.
VisionModel gigabyteModel() {
  const auto file = bench::benchFolder() / "served" / "weights.safetensors";
  static const std::string digest = [&] {
    std::filesystem::create_directories(file.parent_path());
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 >> 5);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    for (int i = 0; i < 1024; ++i) std::fwrite(chunk.data(), 1, chunk.size(), out);
    std::fclose(out);
    return ModelStore::sha256(file);
  }();
  VisionModel model = VisionModel::small();
  model.repo = "bench/gigabyte";
  model.files = {{"weights.safetensors", std::int64_t{1} << 30, digest}};
  return model;
}

// A 1 GB download over loopback: gui_share is the GUI thread's time over the transfer's, max_waiting the
// most tasks ever waiting in the loop, posts the tasks it ran.
void BM_DownloadGigabyteOverLoopback(benchmark::State& state) {
  benchHome();
  const VisionModel model = gigabyteModel();
  FileServer server(bench::benchFolder() / "served" / "weights.safetensors");
  for (auto _ : state) {
    Bench bench;
    auto app = bench.model("download", server.baseUrl());
    app->deleteModel(model);
    bench.loop.runPosted();
    bench.loop.totalMs = 0;
    bench.loop.ran = 0;
    bench.loop.maxWaiting = 0;
    const auto start = Clock::now();
    app->startDownload(model);
    bench.loop.runUntil([&] { return !app->downloading(); });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (app->download().error) state.SkipWithError(app->download().error->c_str());
    state.counters["transfer_s"] = ms / 1000;
    state.counters["gui_share"] = bench.loop.totalMs / ms;
    state.counters["max_waiting"] = static_cast<double>(bench.loop.maxWaiting);
    state.counters["posts"] = static_cast<double>(bench.loop.ran);
    app->deleteModel(model);
  }
}
BENCHMARK(BM_DownloadGigabyteOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Importing a buyer-search list of 100,000 lines, all on the GUI thread.
void BM_ImportHundredThousandBuyerSearches(benchmark::State& state) {
  benchHome();
  const auto file = bench::benchFolder() / "searches.csv";
  std::string text;
  for (int i = 0; i < 100000; ++i)
    text += "search term " + std::to_string(i) + " harbour boats," + std::to_string(i % 97 + 1) + "\n";
  fs::writeFileAtomically(file, text);
  Bench bench;
  auto model = bench.model("import");
  for (auto _ : state) {
    model->importDemand(file);
    if (model->demand().terms.size() != 100000) state.SkipWithError("not every term was imported");
  }
}
BENCHMARK(BM_ImportHundredThousandBuyerSearches)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The learning scan of 2,000 keyworded photos against PhotoFile::read over the same files, alternating.
// ratio: the scan (with its trip through the loop) over the reads alone.
void BM_LearnFromTwoThousandPhotos(benchmark::State& state) {
  benchHome();
  const auto folder = bench::benchFolder() / "keyworded";
  std::filesystem::create_directories(folder);
  const auto source = bench::benchFolder() / "keyworded-source.jpg";
  bench::makeNoisePhoto(source, 640, 480);
  std::vector<std::string> keywords;
  for (int k = 0; k < 30; ++k) keywords.push_back("keyword " + std::to_string(k));
  PhotoFile::write("Harbour", "Boats in a harbour.", keywords, source, source);
  for (int i = 0; i < 2000; ++i)
    std::filesystem::copy_file(source, folder / ("IMG_" + std::to_string(i) + ".jpg"));
  const auto files = BatchFile::photosIn(folder);
  Bench bench;
  auto model = bench.model("learn");
  double readSeconds = 0;
  double scanSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::size_t read = 0;
    for (const auto& file : files) read += PhotoFile::read(file).keywords.size() >= 5;
    readSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    bool done = false;
    model->learnFromFolders({folder}, [&] { done = true; });
    bench.loop.runUntil([&] { return done; });
    scanSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (read != 2000 || model->progressText() != "Learned from 2000 keyworded photos.")
      state.SkipWithError("not every photo was learned");
  }
  state.counters["read_s"] = readSeconds / static_cast<double>(state.iterations());
  state.counters["scan_s"] = scanSeconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = scanSeconds / readSeconds;
}
BENCHMARK(BM_LearnFromTwoThousandPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tavimond::app

BENCHMARK_MAIN();
