// The desktop-wide drag trigger on a private X server (Xvfb 1440 × 900, started by this program; no
// window manager: the ring and the drag source place themselves).
//
// BM_OpenedByMovement: from the pointer movement that opens the ring (Alt held, a drag of 100 files from
// the tests' drag source under way, which first crossed its own window) to the ring's pixels on the
// screen: the trigger's reaction, the read of the drag's files from the source and the first full frame.
// Budget: one frame, 16 ms. Against BM_OpenedByCall: the same ring opened by a direct call with the
// same files during the same kind of drag (no trigger, no read).
//
// BM_IdleWithTrigger: the process's CPU time (all threads) while the trigger runs and the pointer moves
// with no button down for 60 s (TAVIMOND_BENCH_IDLE_SECONDS to change), in per cent of one core. Budget:
// under 1 %. Against BM_IdleWithoutTrigger: the same with the trigger stopped. The pointer is moved by a
// second process (this program with --move-pointer), whose time is not counted.
//
// Needs Xvfb and the drag source, which is built with the tests (velnora_drag_source).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ring/core/qt_ring_scheduler.hpp"
#include "ring/core/ring_controller.hpp"
#include "ring/entries/ring_entries.hpp"
#include "ring/global/global_drag_trigger.hpp"
#include "ring/global/x11_drag_monitor.hpp"
#include "ring/ui/qt_ring_platform.hpp"
#include "ring/ui/ring_panel.hpp"
#include "ring/ui/x11_session.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

using namespace velnora;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_global_trigger: %s\n", what);
  std::exit(1);
}

pid_t spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Xvfb on a free display number, which it writes to a pipe; DISPLAY names it from then on. It ends when
// the last connection closes, so an early exit leaves no server behind.
class PrivateXServer {
 public:
  PrivateXServer() {
    int fds[2];
    if (::pipe(fds) != 0) fail("no pipe");
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1440x900x24", "-nolisten",
                  "tcp", "-terminate"});
    ::close(fds[1]);
    if (pid_ < 0) fail("cannot start Xvfb");
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) fail("Xvfb gave no display");
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~PrivateXServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Turns the event loop for at least `milliseconds`, or until `done` holds.
bool turn(int milliseconds, const std::function<bool()>& done = {}) {
  QElapsedTimer timer;
  timer.start();
  while (!(done && done())) {
    if (timer.elapsed() >= milliseconds) return !done;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QThread::usleep(500);
  }
  return true;
}

constexpr RingAppearance kFullFrame{true, false};  // the whole ring in the first frame, no fade-in
constexpr QPoint kSource(50, 50);                  // the drag source's 100 × 100 window
constexpr QPoint kOpenAt(700, 450);

struct Desk {
  Desk() {
    for (int i = 0; i < 100; ++i) {
      const QString path = folder.filePath(QStringLiteral("photo-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
      QFile(path).open(QIODevice::WriteOnly);
      files << path;
      urls << QUrl::fromLocalFile(path);
    }
    x11 = X11Session::open();
    driver = XOpenDisplay(nullptr);
    if (!x11 || !driver) fail("no X connection");
    platform = std::make_unique<QtRingPlatform>(x11.get());
    controller = std::make_unique<RingController>(
        settings, RingGeometry{34, 112, 24}, [] { return tavimond::ring::entries(); },
        [](const RingAction&, const QList<QUrl>&) {},
        RingController::Ports{*platform, scheduler, RingWidgetSurface::factory(kFullFrame, x11.get())});
    auto monitor = X11DragMonitor::open(*x11);
    if (!monitor) fail("no XInput 2.2");
    trigger = std::make_unique<GlobalDragTrigger>(*controller, std::move(monitor));
    trigger->start();
    source.start(VELNORA_DRAG_SOURCE,
                 QStringList{QString::number(kSource.x()), QString::number(kSource.y()), "copy"} + files);
    QByteArray output;
    if (!turn(10000, [&] { return (output += source.readAllStandardOutput()).contains("ready"); }))
      fail("the drag source did not start");
  }
  ~Desk() {
    source.kill();
    source.waitForFinished();
    trigger.reset();
    controller.reset();
    XCloseDisplay(driver);
  }

  void moveTo(QPoint to) {
    XTestFakeMotionEvent(driver, -1, to.x(), to.y(), CurrentTime);
    XSync(driver, False);
    at = to;
  }
  // Relative steps, reported as raw motion like a real mouse's, each given time to reach the source.
  void stepTo(QPoint to, int steps) {
    const QPoint from = at;
    QPoint done = from;
    for (int i = 1; i <= steps; ++i) {
      const QPoint p = from + (to - from) * i / steps;
      XTestFakeRelativeMotionEvent(driver, p.x() - done.x(), p.y() - done.y(), CurrentTime);
      XSync(driver, False);
      done = p;
      turn(4);
    }
    at = to;
  }
  void button(bool down) {
    XTestFakeButtonEvent(driver, 1, down, CurrentTime);
    XSync(driver, False);
  }
  void alt(bool down) {
    XTestFakeKeyEvent(driver, XKeysymToKeycode(driver, XK_Alt_L), down, CurrentTime);
    XSync(driver, False);
  }
  // An 8 × 8 patch of the screen where the ring's top segment will be drawn.
  std::vector<unsigned long> patch() {
    std::vector<unsigned long> pixels;
    XImage* image =
        XGetImage(driver, DefaultRootWindow(driver), at.x() - 4, at.y() - 77, 8, 8, AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return pixels;
  }
  bool panelVisible() const {
    for (auto* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<RingPanel*>(widget) && widget->isVisible()) return true;
    }
    return false;
  }

  // A drag of the 100 files under way over the bare desktop at kOpenAt, having crossed the source's own
  // window first; Alt held when `withAlt`.
  void startDrag(bool withAlt) {
    moveTo(kSource + QPoint(50, 50));
    turn(30);
    const std::uint64_t before = x11->dragChangeCount();
    button(true);
    if (!turn(5000, [&] { return x11->dragChangeCount() != before; })) fail("the drag did not start");
    stepTo(at + QPoint(30, 30), 3);
    stepTo(kOpenAt, 12);
    if (withAlt) alt(true);
    turn(30);
  }
  void endDrag(bool withAlt) {
    button(false);
    if (withAlt) alt(false);
    QByteArray output;
    turn(5000, [&] { return (output += source.readAllStandardOutput()).contains("done"); });
    if (controller->isPresented()) controller->dismiss();
    turn(30);
  }
  // Seconds from `open` to the ring's pixels on the screen; negative when it never shows.
  double timeToScreen(const std::function<void()>& open) {
    const auto background = patch();
    const auto start = Clock::now();
    open();
    const bool shown = turn(2000, [&] { return panelVisible() && patch() != background; });
    const std::chrono::duration<double> took = Clock::now() - start;
    return shown ? took.count() : -1;
  }

  QTemporaryDir folder;
  QStringList files;
  QList<QUrl> urls;
  RingSettings settings{tavimond::SettingsStore(folder.filePath("settings.json").toStdString()), "velnora"};
  std::unique_ptr<X11Session> x11;
  Display* driver = nullptr;
  std::unique_ptr<QtRingPlatform> platform;
  QtRingScheduler scheduler;
  std::unique_ptr<RingController> controller;
  std::unique_ptr<GlobalDragTrigger> trigger;
  QProcess source;
  QPoint at;
};

Desk* theDesk = nullptr;  // made by main, between the application and the benchmarks

Desk& desk() { return *theDesk; }

void openEach(benchmark::State& state, bool byMovement) {
  Desk& d = desk();
  if (!byMovement) d.trigger->stop();
  int reads = 0;
  std::vector<double> took;
  for (auto _ : state) {
    d.startDrag(byMovement);
    const double seconds = d.timeToScreen([&] {
      if (byMovement) {
        XTestFakeRelativeMotionEvent(d.driver, 1, 0, CurrentTime);
        XFlush(d.driver);
      } else {
        d.controller->presentForDrag(QPointF(kOpenAt), d.urls);
      }
    });
    reads += d.trigger->readsThisDrag();
    d.endDrag(byMovement);
    if (seconds < 0) {
      state.SkipWithError("the ring did not show");
      break;
    }
    state.SetIterationTime(seconds);
    took.push_back(seconds * 1000);
  }
  // The machine's other work shows as a long tail: the median and the 90th percentile with the mean.
  if (!took.empty()) {
    std::sort(took.begin(), took.end());
    state.counters["p50_ms"] = took[took.size() / 2];
    state.counters["p90_ms"] = took[took.size() * 9 / 10];
  }
  if (byMovement)
    state.counters["reads_per_drag"] = benchmark::Counter(reads, benchmark::Counter::kAvgIterations);
  d.trigger->start();
}

void BM_OpenedByMovement(benchmark::State& state) { openEach(state, true); }
BENCHMARK(BM_OpenedByMovement)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_OpenedByCall(benchmark::State& state) { openEach(state, false); }
BENCHMARK(BM_OpenedByCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int idleSeconds() {
  const char* seconds = std::getenv("TAVIMOND_BENCH_IDLE_SECONDS");
  return seconds && std::atoi(seconds) > 0 ? std::atoi(seconds) : 60;
}

void idle(benchmark::State& state, bool withTrigger) {
  Desk& d = desk();
  if (!withTrigger) d.trigger->stop();
  d.moveTo(QPoint(720, 450));
  turn(200);
  const int seconds = idleSeconds();
  for (auto _ : state) {
    const pid_t mover = spawn({"/proc/self/exe", "--move-pointer", std::to_string(seconds)});
    if (mover < 0) {
      state.SkipWithError("cannot start the pointer mover");
      break;
    }
    const double cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const std::chrono::duration<double> wall = Clock::now() - start;
    const double cpu = processCpuSeconds() - cpuBefore;
    int status = 0;
    ::waitpid(mover, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the pointer mover failed");
      break;
    }
    state.SetIterationTime(wall.count());
    state.counters["cpu_percent_of_one_core"] = cpu / wall.count() * 100;
  }
  d.trigger->start();
}

void BM_IdleWithTrigger(benchmark::State& state) { idle(state, true); }
BENCHMARK(BM_IdleWithTrigger)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_IdleWithoutTrigger(benchmark::State& state) { idle(state, false); }
BENCHMARK(BM_IdleWithoutTrigger)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The second process of the idle benchmarks: moves the pointer round a square at 125 movements a second,
// no button down, for `seconds`.
int movePointer(int seconds) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int step = 0; Clock::now() < end; ++step) {
    const int side = (step / 50) % 4;
    const int dx = side == 0 ? 4 : side == 2 ? -4 : 0;
    const int dy = side == 1 ? 4 : side == 3 ? -4 : 0;
    XTestFakeRelativeMotionEvent(display, dx, dy, CurrentTime);
    XFlush(display);
    ::usleep(8000);
  }
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--move-pointer") return movePointer(std::atoi(argv[2]));
  PrivateXServer server;
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  {
    Desk desk;
    theDesk = &desk;
    benchmark::RunSpecifiedBenchmarks();
    theDesk = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
