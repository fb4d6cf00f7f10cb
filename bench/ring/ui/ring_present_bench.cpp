// How long the ring takes from `presentForDrag` with 100 dragged files (each looked up on disk) to its
// first full frame: the first opening (the panel and its view made, the symbols read) and later ones.
// The budget is one frame, 16 ms. Qt's offscreen platform unless QT_QPA_PLATFORM names another.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

#include "../../../tests/ring/core/ring_fakes.hpp"
#include "ring/core/ring_controller.hpp"
#include "ring/ui/ring_panel.hpp"

namespace {

using namespace velnora;

// Reduce Motion draws the whole ring in the first frame (otherwise it fades in from nothing).
constexpr RingAppearance kFullFrame{true, false};

struct Fixture {
  Fixture() {
    for (int i = 0; i < 100; ++i) {
      const QString path = folder.filePath(QStringLiteral("photo-%1.jpg").arg(i));
      QFile file(path);
      file.open(QIODevice::WriteOnly);
      urls << QUrl::fromLocalFile(path);
    }
    const QString symbols[] = {"plus.rectangle.on.rectangle", "sparkles", "brain", "list.bullet.rectangle"};
    for (int i = 0; i < 4; ++i) {
      actions << RingAction{symbols[i], QStringLiteral("Entry %1").arg(i), symbols[i],
                            [](const QList<QUrl>& list) { return !list.isEmpty(); }};
    }
  }
  std::unique_ptr<RingController> controller() {
    return std::make_unique<RingController>(
        settings, RingGeometry{34, 112, 24}, [this] { return actions; },
        [](const RingAction&, const QList<QUrl>&) {},
        RingController::Ports{platform, scheduler, RingWidgetSurface::factory(kFullFrame, nullptr, true)});
  }
  RingPanel* panel() {
    for (auto* widget : QApplication::topLevelWidgets()) {
      if (auto* p = qobject_cast<RingPanel*>(widget); p && p->isVisible()) return p;
    }
    return nullptr;
  }

  QTemporaryDir folder;
  RingSettings settings{tavimond::SettingsStore(folder.filePath("settings.json").toStdString()), "velnora"};
  testing::FakePlatform platform;
  testing::VirtualScheduler scheduler;
  QList<RingAction> actions;
  QList<QUrl> urls;
};

// Opens and draws one frame; the model's shown flag is set as the next turn would.
void presentAndDraw(Fixture& fixture, RingController& controller) {
  if (!controller.presentForDrag(QPointF(700, 450), fixture.urls)) std::abort();
  fixture.scheduler.nextTurn();
  // The whole panel drawn into an image: the frame's drawing, whether or not the platform shows it.
  benchmark::DoNotOptimize(fixture.panel()->grab());
}

void BM_FirstOpening(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    auto controller = fixture.controller();
    presentAndDraw(fixture, *controller);
    state.PauseTiming();
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstOpening)->Unit(benchmark::kMillisecond);

void BM_LaterOpening(benchmark::State& state) {
  Fixture fixture;
  auto controller = fixture.controller();
  for (auto _ : state) {
    ++fixture.platform.drag;
    presentAndDraw(fixture, *controller);
    state.PauseTiming();
    controller->dismiss();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LaterOpening)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
