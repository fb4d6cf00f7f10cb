// The upload window over a long queue: 1,500 jobs (500 photos, three agencies) in uploads.json. How long
// the sheet takes from its making until it shows every job row (target: under 300 ms), what one
// delivery of the job list costs when one job changed (a waiting job cancelled in the paused queue),
// and the GUI thread's time per delivery while six jobs send (two per agency, each reporting progress
// every 20 ms; target: under 5 ms).
// The home and data folders point into the benchmark's own folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include "../core/bench_photos.hpp"
#include "app/desktop/shell/qt_event_loop.hpp"
#include "app/desktop/upload/upload_view.hpp"
#include "app/model/thread_work_pool.hpp"
#include "core/upload/transport_error.hpp"
#include "core/upload/upload_store.hpp"
#include "offscreen_bench.hpp"
#include "upload_window_ports.hpp"

namespace tavimond::desktop {
namespace {

using bench::NoDesktop;
using bench::NoSecrets;

// Never finds a file on the server; a send reports progress every 20 ms until it is stopped.
class EndlessTransport final : public UploadTransport {
 public:
  std::vector<std::string> list(const UploadConnection&, std::string_view, std::stop_token) const override {
    return {};
  }
  std::optional<std::int64_t> remoteSize(const UploadConnection&, std::string_view, std::string_view,
                                         std::stop_token) const override {
    return std::nullopt;
  }
  void send(const UploadConnection&, const std::filesystem::path&, std::string_view, std::string_view,
            const Progress& progress, std::stop_token stop, SendTrace* = nullptr) const override {
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock guard(lock);
    for (std::int64_t bytes = 0; !stop.stop_requested(); bytes += 4000) {
      progress(bytes % 4'000'000);
      never.wait_for(guard, stop, std::chrono::milliseconds(20), [] { return false; });
    }
    throw TransportError(TransportError::Kind::cancelled, "");
  }
};

struct Parts {
  QtEventLoop loop;
  app::ThreadWorkPool pool{2};
  app::UploadSession session;
  NoDesktop desktop;
  AppFolders folders;
  app::UploadModel::QueueMaker makeQueue;

  // With `sending`, the photos exist and the queue sends them through EndlessTransport.
  explicit Parts(const std::string& name, bool sending = false) : folders("com.tavimond.bench-" + name) {
    std::vector<UploadJob> jobs;
    const auto dir = bench::benchFolder() / "photos";
    std::filesystem::create_directories(dir);
    if (sending) {
      for (int photo = 0; photo < 500; ++photo) {
        std::ofstream(dir / ("IMG_" + std::to_string(photo) + ".jpg")) << "photo";
      }
      makeQueue = [](const AppFolders& at, UploadQueue::Connections) {
        UploadQueue::Options options;
        options.transport = std::make_shared<EndlessTransport>();
        options.storeFile = at.uploads();
        options.logFile = at.uploadLog();
        options.connections = [](UploadAgencyID, std::stop_token) {
          return UploadConnection::make("127.0.0.1", std::nullopt, UploadProtocol::ftp, "u", "p");
        };
        return UploadQueue::create(std::move(options));
      };
    }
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
         std::make_shared<NoSecrets>(), desktop, nullptr, makeQueue});
  }
};

Parts& parts() {
  static Parts made("upload");
  return made;
}

double threadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs the event loop until `done`, sleeping while no event comes (so the GUI thread's processor time
// is the time its events took).
template <typename Done>
void pump(Done done) {
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

// One delivery with one changed job: the GUI thread's processor time from cancelling a waiting job
// until its row shows it and has been repainted. The cancel call itself (the queue writes its file on
// the calling thread) is counted apart, as "cancelCall" in milliseconds.
void BM_DeliveryWithOneChangedJob(benchmark::State& state) {
  Parts& p = parts();
  UploadView view(p.model());
  view.resize(640, 560);
  view.show();
  pump([&] { return view.jobs() && view.model().jobs().size() == 1500; });
  std::vector<Uuid> ids;
  for (const UploadJob& job : view.model().jobs()) ids.push_back(job.id);
  std::size_t next = 0;
  double calls = 0;
  for (auto _ : state) {
    const Uuid id = ids.at(next++);
    const double called = threadSeconds();
    view.model().cancel(id);
    const double start = threadSeconds();
    calls += start - called;
    pump([&] {
      const auto& jobs = view.model().jobs();
      const auto found =
          std::find_if(jobs.begin(), jobs.end(), [&](const UploadJob& job) { return job.id == id; });
      return found != jobs.end() && found->state.kind == UploadJob::State::Case::cancelled;
    });
    QApplication::processEvents();  // the repaint the delivery asked for
    state.SetIterationTime(threadSeconds() - start);
  }
  state.counters["cancelCall"] = calls * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DeliveryWithOneChangedJob)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(400);

// Six jobs sending: the GUI thread's processor time from one job-list delivery to the next, the repaint
// included (the thread sleeps while it waits, so the time is the delivery's own).
void BM_DeliveryWhileSixJobsSend(benchmark::State& state) {
  static Parts p("upload-sending", true);
  UploadView view(p.model());
  view.resize(640, 560);
  view.show();
  pump([&] { return view.jobs() && view.model().jobs().size() == 1500; });
  std::size_t deliveries = 0;
  const auto listener = view.model().listen([&](app::UploadModel::Field field) {
    if (field == app::UploadModel::Field::jobs) ++deliveries;
  });
  view.model().resume();
  const auto sending = [&] {
    return std::count_if(view.model().jobs().begin(), view.model().jobs().end(), [](const UploadJob& job) {
      return job.state.kind == UploadJob::State::Case::uploading;
    });
  };
  pump([&] { return sending() == 6; });
  for (auto _ : state) {
    const std::size_t seen = deliveries;
    const double start = threadSeconds();
    pump([&] { return deliveries > seen; });
    QApplication::processEvents();  // the repaint the delivery asked for
    state.SetIterationTime(threadSeconds() - start);
  }
  state.counters["sending"] = static_cast<double>(sending());
  view.model().unlisten(listener);
  view.model().pause();
  view.model().queue()->waitUntilIdle();
}
BENCHMARK(BM_DeliveryWhileSixJobsSend)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace
}  // namespace tavimond::desktop

int main(int argc, char** argv) { return tavimond::bench::runOffscreenBenchmarks(argc, argv); }
