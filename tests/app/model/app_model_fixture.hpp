#pragma once

// The application model over a fresh application folder, with the loop on a virtual clock, scripted
// panels and a scripted captioning runtime.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/places/place_finder.hpp"
#include "core/records/batch_file.hpp"
#include "support/manual_loop.hpp"
#include "support/photo_fixtures.hpp"
#include "support/scripted_runtime.hpp"
#include "support/temp_dir.hpp"

namespace tavimond::app::test {

using Status = PhotoRecord::Status;
using testing::ManualLoop;
using testing::TempDir;

// Runs the work at once on the calling thread; results still go back through the loop.
class InlinePool final : public WorkPool {
 public:
  void run(std::function<void()> work) override { work(); }
};

// Work waits here until the test runs it, on the test's thread; its outcome goes back through the
// loop like any other.
class ManualPool final : public WorkPool {
 public:
  void run(std::function<void()> work) override { jobs.push_back(std::move(work)); }
  // Runs the oldest waiting item; false when none waits.
  bool runNext() {
    if (jobs.empty()) return false;
    auto job = std::move(jobs.front());
    jobs.pop_front();
    job();
    return true;
  }
  std::deque<std::function<void()>> jobs;
};

class ScriptedPrompter final : public Prompter {
 public:
  std::vector<OpenPanel> shown;
  std::vector<std::filesystem::path> answer;
  std::vector<Alert> alerts;
  AlertAnswer reply;
  std::vector<std::filesystem::path> open(const OpenPanel& panel) override {
    shown.push_back(panel);
    return answer;
  }
  AlertAnswer ask(const Alert& alert) override {
    alerts.push_back(alert);
    return reply;
  }
};

class RecordingLog final : public SysLog {
 public:
  std::vector<std::string> lines;
  void error(std::string_view line) override { lines.emplace_back(line); }
};

inline PlaceFinder& places() {
  static PlaceFinder finder(PlaceFinder::resourcePath());
  return finder;
}

// One model over a fresh application folder; the loop, pool and ports belong to the fixture.
class AppModelTest : public ::testing::Test {
 protected:
  std::unique_ptr<AppModel> make(WorkPool* pool = nullptr, WorkPool* engine = nullptr) {
    return std::make_unique<AppModel>(AppModel::Dependencies{
        .folders = folders,
        .settings = SettingsStore(dir / "settings.json"),
        .loop = loop,
        .pool = pool ? *pool : inlinePool,
        .prompter = prompter,
        .sysLog = sysLog,
        .places = &places(),
        .runtime = runtime,
        .physicalMemory = 32'000'000'000ull,
        .wallClock = [this] { return wallClock; },
        .engine = engine ? engine : defaultEngine,
        .background = &background,
        .downloads = &downloads,
        .downloadModel = downloadModel,
    });
  }

  std::filesystem::path picture(const std::string& name) {
    const auto path = dir / "photos" / name;
    std::filesystem::create_directories(path.parent_path());
    testing::makePicture(path, 8, 6);
    return path;
  }

  // Adds and runs the loop until the add has finished; gives the new ids.
  std::vector<Uuid> addNow(AppModel& model, std::vector<std::filesystem::path> paths) {
    std::optional<std::vector<Uuid>> ids;
    model.add(std::move(paths), [&](std::vector<Uuid> added) { ids = std::move(added); });
    EXPECT_TRUE(loop.runUntil([&] { return ids.has_value(); }));
    return ids.value_or(std::vector<Uuid>{});
  }

  // A model that finds these records in its saved batch.
  std::unique_ptr<AppModel> modelWith(std::vector<PhotoRecord> records) {
    BatchFile(std::move(records)).save(folders.batch());
    return make();
  }

  // Moves the clock by `by` and lets the batch writer finish what the timers gave it.
  void advance(AppModel& model, std::chrono::milliseconds by) {
    loop.advance(by);
    model.waitForSaves();
    loop.runPosted();
  }

  std::vector<std::string> names(const AppModel& model) {
    std::vector<std::string> result;
    for (const auto& record : model.photos()) result.push_back(record.filename());
    return result;
  }

  // Marks the model's files complete in the model's store.
  static void install(const AppModel& model) {
    fs::writeFileAtomically(model.store().folder(model.model()) / ModelStore::markerName,
                            model.model().revision);
  }

  TempDir dir;
  AppFolders folders{"test.model." + Uuid::random().string()};
  ManualLoop loop;
  InlinePool inlinePool;
  ScriptedPrompter prompter;
  RecordingLog sysLog;
  WorkPool* defaultEngine = nullptr;  // null: the model's own engine thread
  ManualPool background;              // checks and learning scans run when the test says
  ManualPool downloads;
  AppModel::DownloadModel downloadModel = [](const VisionModel&, const ModelDownloader::Progress&,
                                             std::stop_token) {
    throw std::runtime_error("no downloads here");
  };
  std::shared_ptr<testing::ScriptedRuntime> runtime = std::make_shared<testing::ScriptedRuntime>();
  std::chrono::system_clock::time_point wallClock{std::chrono::seconds(1'700'000'000)};
};

inline PhotoRecord storedRecord(const std::filesystem::path& path, Status status) {
  PhotoRecord record;
  record.id = Uuid::random();
  record.path = path.string();
  record.status = status;
  return record;
}

}  // namespace tavimond::app::test
