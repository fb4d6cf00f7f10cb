// The ring's filter over the application's four entries for a drag of many photos: the controller
// runs it at every opening of the ring while the user drags.

#include <benchmark/benchmark.h>

#include <QList>
#include <QUrl>

#include "ring/core/ring_filter.hpp"
#include "ring/core/ring_geometry.hpp"
#include "ring/entries/ring_entries.hpp"

namespace {

void FilterApplicationEntries(benchmark::State& state) {
  const QList<velnora::RingAction> entries = tavimond::ring::entries();
  QList<QUrl> urls;
  for (int i = 0; i < state.range(0); ++i) {
    urls.push_back(QUrl::fromLocalFile(QStringLiteral("/home/user/Pictures/Shoot/IMG_%1.JPG").arg(i)));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        velnora::RingFilter::visibleActions(entries, urls, velnora::RingGeometry::maxSegments));
  }
}
BENCHMARK(FilterApplicationEntries)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
