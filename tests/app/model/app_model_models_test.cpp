// Model downloads and removal: a scripted downloader on a manual download thread for the states and
// generations, and one real download from a server on 127.0.0.1.
#include "app/model/app_model.hpp"

#include "app_model_fixture.hpp"
#include "support/http_test_server.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tavimond::app {
namespace {

using namespace test;
namespace stdfs = std::filesystem;
using State = AppModel::DownloadState;

// Plays out a model download step by step, with a function in place of the downloader that runs
// the next entry of scripts. A test queues a script, calls startDownload, runs the waiting job
// with downloads.runNext() and then calls loop.runPosted(), because reports and endings reach the
// model through the loop. Each job that is run needs its own script queued beforehand. The last
// test uses no scripts and fetches a small model over HTTP from a local server, waiting on the
// loop until the download has ended.
class DownloadTest : public AppModelTest {
 protected:
  DownloadTest() {
    downloadModel = [this](const VisionModel& model, const ModelDownloader::Progress& progress,
                           std::stop_token stop) {
      // A fatal assertion returns from this lambda alone, so an unplanned download fails the test
      // before front() is called on an empty vector.
      ASSERT_FALSE(scripts.empty());
      // The script leaves the list before it runs, so one that ends by throwing is used up as well
      // and the next job gets the next script.
      auto script = std::move(scripts.front());
      scripts.erase(scripts.begin());
      script(model, progress, stop);
    };
  }

  // Each download runs the next script.
  std::vector<AppModel::DownloadModel> scripts;
  const VisionModel small = VisionModel::small();
  const VisionModel standard = VisionModel::standard();
};

TEST_F(DownloadTest, SuccessMakesTheModelTheChosenOneAndReportsCoalesce) {
  auto model = make();
  // Another model is chosen first, so the later change to small can come from nothing but the
  // finished download.
  model->setModelID(standard.id);
  int downloadChanges = 0;
  int storeChanges = 0;
  model->observe([&](const AppModel::Change& change) {
    downloadChanges += change.field == AppModel::Field::download;
    storeChanges += change.field == AppModel::Field::models;
  });
  scripts.push_back([](const VisionModel& m, const ModelDownloader::Progress& progress, std::stop_token) {
    for (std::int64_t done = 1; done <= 1000; ++done) progress(done, m.totalBytes());
  });
  model->startDownload(small);
  // The state holds the model's id, the bytes done, the total and the error. It is filled as soon
  // as startDownload returns, before the job has run.
  EXPECT_EQ(model->download(), (State{small.id, 0, small.totalBytes(), std::nullopt}));
  EXPECT_TRUE(model->downloading());
  model->startDownload(standard);  // one at a time
  // The second start is ignored rather than queued: there is still the one job.
  EXPECT_EQ(downloads.jobs.size(), 1u);

  ASSERT_TRUE(downloads.runNext());
  // A thousand reports, one post for them, and the download's end.
  EXPECT_EQ(loop.runPosted(), 2u);
  EXPECT_EQ(model->modelID(), small.id);
  EXPECT_EQ(model->download(), State{});
  EXPECT_FALSE(model->downloading());
  EXPECT_EQ(storeChanges, 1);
  EXPECT_EQ(downloadChanges, 3);  // started, one report, ended
}

TEST_F(DownloadTest, ReportsAndEndingsOfAnOlderDownloadChangeNothing) {
  auto model = make();
  model->setModelID(standard.id);
  // The first download reports and succeeds after it was cancelled; the second fails with HTTP.
  scripts.push_back([](const VisionModel& m, const ModelDownloader::Progress& progress, std::stop_token) {
    progress(10, m.totalBytes());
  });
  scripts.push_back([](const VisionModel& m, const ModelDownloader::Progress& progress, std::stop_token) {
    progress(5, m.totalBytes());
    throw ModelDownloadError::http(404, "model.safetensors");
  });
  model->startDownload(small);
  model->cancelDownload();
  EXPECT_EQ(model->download(), State{});
  model->startDownload(small);
  // The cancelled job is still first in the queue. Its script pays no heed to the stop token and
  // returns normally, which for a current download would mean success.
  ASSERT_TRUE(downloads.runNext());
  loop.runPosted();
  EXPECT_EQ(model->modelID(), standard.id);
  // Both downloads are of the same model, so the id cannot tell them apart. Bytes done at 0 and
  // not 10 show that the late report was dropped, and the chosen model shows that the late success
  // was too.
  EXPECT_EQ(model->download(), (State{small.id, 0, small.totalBytes(), std::nullopt}));

  ASSERT_TRUE(downloads.runNext());
  loop.runPosted();
  // A failure keeps the last count, here 5 bytes, next to the message, so the state is not empty
  // although downloading() is false.
  EXPECT_EQ(model->download(),
            (State{small.id, 5, small.totalBytes(),
                   "The download of model.safetensors failed (HTTP 404). Try again later."}));
  EXPECT_FALSE(model->downloading());
  model->startDownload(small);  // a failed download may start again
  EXPECT_EQ(model->download(), (State{small.id, 0, small.totalBytes(), std::nullopt}));
  model->cancelDownload();
  EXPECT_EQ(model->download(), State{});
}

TEST_F(DownloadTest, CancellationsEndEmptyWithoutAMessage) {
  // A cancellation can arrive as the downloader's own error or as the general CancellationError.
  // Nobody calls cancelDownload here, so the model has to tell from the exception that there is
  // nothing to report.
  const std::vector<AppModel::DownloadModel> cancellations{
      [](const VisionModel&, const ModelDownloader::Progress&, std::stop_token) {
        throw ModelDownloadError::cancelled();
      },
      [](const VisionModel&, const ModelDownloader::Progress&, std::stop_token) {
        throw CancellationError();
      },
  };
  auto model = make();
  for (const auto& cancel : cancellations) {
    scripts.push_back(cancel);
    model->startDownload(small);
    ASSERT_TRUE(downloads.runNext());
    loop.runPosted();
    EXPECT_EQ(model->download(), State{});
    EXPECT_FALSE(model->downloading());
  }
  EXPECT_FALSE(model->lastError());
}

TEST_F(DownloadTest, DeletingAModel) {
  auto model = make();
  const auto folder = model->store().folder(small);
  const auto fill = [&] {
    stdfs::create_directories(folder);
    testing::writeText(folder / "weights.safetensors", "weights");
  };
  int storeChanges = 0;
  model->observe(
      [&](const AppModel::Change& change) { storeChanges += change.field == AppModel::Field::models; });

  // Not on disk: no error, the views are told.
  model->deleteModel(small);
  EXPECT_FALSE(model->lastError());
  EXPECT_EQ(storeChanges, 1);

  fill();
  model->deleteModel(small);
  EXPECT_FALSE(stdfs::exists(folder));

  // The model being downloaded: the download stops first, the folder goes once it has let go.
  bool stopSeen = false;
  scripts.push_back([&](const VisionModel&, const ModelDownloader::Progress&, std::stop_token stop) {
    stopSeen = stop.stop_requested();
    fill();  // what a downloader writes before it sees the stop
    throw CancellationError();
  });
  model->startDownload(small);
  model->deleteModel(small);
  // The state empties at once, while the job that was asked to stop has not even run yet.
  EXPECT_EQ(model->download(), State{});
  ASSERT_TRUE(downloads.runNext());
  EXPECT_TRUE(stopSeen);
  // The job has ended but the folder is still there: the removal happens when the loop runs the
  // posted end, and so it also takes what the job wrote last.
  EXPECT_TRUE(stdfs::exists(folder));
  loop.runPosted();
  EXPECT_FALSE(stdfs::exists(folder));

  // During a describe run: refused, nothing deleted.
  ManualPool engine;
  // No job of this pool is run in the test, so the describe run is still going when deleteModel is
  // called.
  defaultEngine = &engine;
  BatchFile({storedRecord(picture("a.jpg"), Status::new_)}).save(folders.batch());
  model = make();
  model->setModelID(small.id);
  fill();
  install(*model);
  model->describe(std::nullopt, false);
  ASSERT_TRUE(model->running());
  model->deleteModel(small);
  EXPECT_EQ(model->lastError(), "Stop describing before you delete the model.");
  EXPECT_TRUE(model->store().isInstalled(small));
  // The pool is declared after the model and would be destroyed before it, so the model has to go
  // first.
  model.reset();
}

// The real downloader against a server on 127.0.0.1 serving a small made-up model.
TEST_F(AppModelTest, ARealDownloadInstallsTheModelAndChoosesIt) {
  // The copy keeps the id of the small model; its repo and its files are replaced.
  VisionModel made = VisionModel::small();
  made.repo = "org/made-up";
  made.files.clear();
  std::map<std::string, std::string> contents{{"config.json", R"({"a": 1})"},
                                              {"weights.safetensors", std::string(200000, 'w')}};
  for (const auto& [name, bytes] : contents) {
    testing::writeText(dir / name, bytes);
    // Size and digest are taken from the bytes the server will send, so the downloaded files match
    // their entries.
    made.files.push_back({name, static_cast<std::int64_t>(bytes.size()), ModelStore::sha256(dir / name)});
  }
  bool broken = true;
  testing::HttpTestServer server([&](const std::string& path) -> testing::HttpTestServer::Response {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (path != "/" + made.repo + "/resolve/" + made.revision + "/" + name || !contents.contains(name))
      return {404, "not here"};
    if (broken && name == "config.json") return {500, "down"};
    return {200, contents.at(name)};
  });
  auto model = std::make_unique<AppModel>(AppModel::Dependencies{
      .folders = folders,
      .settings = SettingsStore(dir / "settings.json"),
      .loop = loop,
      .pool = inlinePool,
      .prompter = prompter,
      .sysLog = sysLog,
      .places = &places(),
      .runtime = runtime,
      .background = &background,
      .hubAddress = server.baseUrl(),
  });
  model->setModelID(VisionModel::standard().id);

  model->startDownload(made);
  // startDownload sets downloading() before it returns, so this wait cannot end before the
  // download has begun.
  ASSERT_TRUE(loop.runUntil([&] { return !model->downloading(); }));
  EXPECT_EQ(model->download().error, "The download of config.json failed (HTTP 500). Try again later.");
  EXPECT_FALSE(model->modelInstalled());

  broken = false;
  model->startDownload(made);
  ASSERT_TRUE(loop.runUntil([&] { return !model->downloading(); }));
  EXPECT_EQ(model->download(), State{});
  EXPECT_EQ(model->modelID(), made.id);
  EXPECT_TRUE(model->modelInstalled());
  for (const auto& entry : stdfs::directory_iterator(model->store().folder(made))) {
    const std::string name = entry.path().filename().string();
    // The store's own marker is exempt from the check on leading dots.
    if (name == ModelStore::markerName) continue;
    EXPECT_NE(name.front(), '.') << name;  // no temporary file left
  }
}

}  // namespace
}  // namespace tavimond::app
