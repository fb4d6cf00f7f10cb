// The upload window over a long queue: 1,500 jobs (500 photos, three agencies) in uploads.json. How long
// the sheet takes from its making until it shows every job row, and what one delivery of the job list
// costs when one job changed (a waiting job cancelled in the paused queue).
// The home and data folders point into the benchmark's own folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "../core/bench_photos.hpp"
#include "app/desktop/qt_event_loop.hpp"
#include "app/desktop/upload/upload_view.hpp"
#include "app/model/thread_work_pool.hpp"
#include "core/upload/upload_store.hpp"

namespace tavimond::desktop {
namespace {

class NoSecrets final : public SecretBackend {
 public:
  void store(const Attributes&, const std::string&, const std::string&) override {}
  std::optional<std::string> lookup(const Attributes&) override { return std::nullopt; }
  void clear(const Attributes&) override {}
  std::vector<Attributes> search(const Attributes&) override { return {}; }
};

struct NoDesktop final : app::UploadDesktop {
  void open(const std::filesystem::path&) override {}
  void showInFileManager(const std::filesystem::path&) override {}
};

struct Parts {
  QtEventLoop loop;
  app::ThreadWorkPool pool{2};
  app::UploadSession session;
  NoDesktop desktop;
  AppFolders folders{"com.tavimond.bench-upload"};

  Parts() {
    std::vector<UploadJob> jobs;
    const auto dir = bench::benchFolder() / "photos";
    for (int photo = 0; photo < 500; ++photo) {
      for (const UploadAgencyID agency :
           {UploadAgencyID::dreamstime, UploadAgencyID::rf123, UploadAgencyID::pond5}) {
        UploadJob job;
        job.id = Uuid::random();
        job.path = (dir / ("IMG_" + std::to_string(photo) + ".jpg")).string();
        job.agency = agency;
        job.remoteName = "IMG_" + std::to_string(photo) + ".jpg";
        job.size = 4'000'000;
        jobs.push_back(job);
      }
    }
    UploadStore::save(folders.uploads(), jobs);
  }

  std::shared_ptr<app::UploadModel> model() {
    return app::UploadModel::create(
        {}, {}, folders,
        {loop, pool, session, SettingsStore(bench::benchFolder() / "settings.json"),
         std::make_shared<NoSecrets>(), desktop, nullptr, nullptr});
  }
};

Parts& parts() {
  static Parts made;
  return made;
}

template <typename Done>
void pump(Done done) {
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// From making the sheet until its 1,500 rows exist and it has painted once.
void BM_OpenSheetWith1500Jobs(benchmark::State& state) {
  Parts& p = parts();
  for (auto _ : state) {
    UploadView view(p.model());
    view.resize(640, 560);
    view.show();
    pump([&] { return view.jobs() && view.model().jobs().size() == 1500; });
    view.grab();
  }
}
BENCHMARK(BM_OpenSheetWith1500Jobs)->Unit(benchmark::kMillisecond)->Iterations(5);

// One delivery with one changed job: from cancelling a waiting job until its row shows it.
void BM_DeliveryWithOneChangedJob(benchmark::State& state) {
  Parts& p = parts();
  UploadView view(p.model());
  view.resize(640, 560);
  view.show();
  pump([&] { return view.jobs() && view.model().jobs().size() == 1500; });
  std::vector<Uuid> ids;
  for (const UploadJob& job : view.model().jobs()) ids.push_back(job.id);
  std::size_t next = 0;
  for (auto _ : state) {
    const Uuid id = ids.at(next++);
    view.model().cancel(id);
    pump([&] {
      const auto& jobs = view.model().jobs();
      const auto found =
          std::find_if(jobs.begin(), jobs.end(), [&](const UploadJob& job) { return job.id == id; });
      return found != jobs.end() && found->state.kind == UploadJob::State::Case::cancelled;
    });
  }
}
BENCHMARK(BM_DeliveryWithOneChangedJob)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace
}  // namespace tavimond::desktop

int main(int argc, char** argv) {
  const auto home = tavimond::bench::benchFolder() / "home";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    ::setenv(name, (home / name).c_str(), 1);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
