// What the desktop program does when the user sends photos from the upload window: the window's model
// (and with "window:1" the window itself, shown) queues 20 photos of 20 MB for one agency with a typed
// login, and the program's own queue sends them through curl to the upload test server on 127.0.0.1
// (see upload_bench_servers.hpp). Time from the click until the model shows every job verified, against
// plain `curl -T` of the same photos one after another in the same run; target: ratio <= 1.3.
// Counter "gui_s" is the GUI thread's processor time meanwhile, "logins_per_photo" the FTP logins the
// window's upload cost per photo (plain curl: 1). With "heap_mb" the process first writes that much
// memory, as the desktop program holds the vision model's weights (plain curl runs from the same
// process).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>

#include "../core/upload_bench_servers.hpp"
#include "app/desktop/shell/qt_event_loop.hpp"
#include "app/desktop/upload/upload_view.hpp"
#include "app/model/thread_work_pool.hpp"
#include "offscreen_bench.hpp"
#include "upload_window_ports.hpp"

namespace tavimond::desktop {
namespace {

using bench::UploadBenchServers;

using bench::NoDesktop;
using bench::NoSecrets;

UploadBenchServers& servers() {
  static UploadBenchServers instance;
  return instance;
}

double threadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Sent {
  double seconds = 0;
  double guiSeconds = 0;
};

// One upload from a fresh window, as the program makes it: the session's book (with the test server's
// port, as a hand-testing build has it) and the program's standard queue.
Sent sendFromWindow(bool showWindow, int round) {
  const UploadBenchServers& bench = servers();
  QtEventLoop loop;
  app::ThreadWorkPool pool{2};
  app::UploadSession session;
  NoDesktop desktop;
  const AppFolders folders("com.tavimond.bench-upload-send-" + std::to_string(round));
  const auto secrets = std::make_shared<NoSecrets>();
  session.book = std::make_shared<app::UploadAccountBook>(CredentialStore(folders, secrets),
                                                          bench.ftpPort(UploadProtocol::ftp));
  const auto model = app::UploadModel::create(
      bench.files(), {}, folders,
      {loop, pool, session, SettingsStore(bench.folder() / ("settings-" + std::to_string(round) + ".json")),
       secrets, desktop, nullptr, nullptr});
  std::optional<UploadView> view;
  if (showWindow) {
    view.emplace(model);
    view->resize(640, 560);
    view->show();
  }
  model->setDraft(UploadAgencyID::dreamstime, {"127.0.0.1", "ok", bench.ftpPassword(), true});
  model->setSelected({UploadAgencyID::dreamstime});
  const auto done = [&] {
    const auto& jobs = model->jobs();
    return jobs.size() == bench.files().size() &&
           std::all_of(jobs.begin(), jobs.end(), [](const UploadJob& job) { return job.isFinished(); });
  };
  const double gui = threadSeconds();
  const auto start = std::chrono::steady_clock::now();
  model->upload();
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const Sent sent{UploadBenchServers::seconds(std::chrono::steady_clock::now() - start),
                  threadSeconds() - gui};
  for (const UploadJob& job : model->jobs()) {
    if (job.state.kind != UploadJob::State::Case::verified)
      throw std::runtime_error(job.fileName() + " was not sent: " + job.state.text);
  }
  return sent;
}

void BM_WindowAgainstPlainCurl(benchmark::State& state) {
  const UploadBenchServers& bench = servers();
  const auto heapBytes = static_cast<std::size_t>(state.range(1)) << 20;
  const auto heap = std::make_unique<char[]>(heapBytes);
  std::memset(heap.get(), 1, heapBytes);
  benchmark::DoNotOptimize(heap.get());
  const UploadConnection connection = bench.connection(UploadProtocol::ftp);
  double plainTotal = 0;
  double windowTotal = 0;
  double guiTotal = 0;
  int logins = 0;
  static int round = 0;  // a fresh queue file every time
  for (auto _ : state) {
    const double plain = bench.plainCurlAll(connection, "plain");
    const int before = bench.ftpLogins();
    const Sent sent = sendFromWindow(state.range(0) != 0, round++);
    logins += bench.ftpLogins() - before;
    state.SetIterationTime(sent.seconds);
    plainTotal += plain;
    windowTotal += sent.seconds;
    guiTotal += sent.guiSeconds;
    bench.clearServerFolder();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["plain_curl_s"] = plainTotal / iterations;
  state.counters["window_s"] = windowTotal / iterations;
  state.counters["gui_s"] = guiTotal / iterations;
  state.counters["ratio"] = windowTotal / plainTotal;
  state.counters["logins_per_photo"] = logins / iterations / static_cast<double>(bench.files().size());
}
BENCHMARK(BM_WindowAgainstPlainCurl)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1024})
    ->ArgNames({"window", "heap_mb"})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tavimond::desktop

int main(int argc, char** argv) { return tavimond::bench::runOffscreenBenchmarks(argc, argv); }
