// The portfolio window's steps on the GUI thread, on a portfolio of 50,000 photos with 20 keywords,
// 75,000 submissions and 250,000 sales (goal: each under 100 ms), and an agency-name keystroke on an
// unknown 100,000-row report (goal: under 16 ms; the parse itself runs on the pool). The rows are built
// on the pool and are measured here too, apart; the Submissions tab's (goal: under 300 ms) also on other
// spreads of keywords over 50,000 photos: a few words on most photos, by Zipf's law or five on 70 %.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/desktop/portfolio/analysis_tabs.hpp"
#include "app/desktop/portfolio/summary_tab.hpp"
#include "app/portfolio/portfolio_controller.hpp"
#include "app/portfolio/summary_rows.hpp"
#include "app/portfolio/tab_rows.hpp"

namespace {

using namespace tavimond;

QApplication& application() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication app(argc, argv);
  return app;
}

// 250,000 sales spread over the first 50,000 photos, the three agencies and nine months of 2024.
void addSales(PortfolioSnapshot& snapshot, const char* const (&agencies)[3]) {
  for (int n = 0; n < 250'000; ++n)
    snapshot.sales.push_back(SaleRow{.id = n + 1,
                                     .photoID = n % 50'000 + 1,
                                     .agency = agencies[n % 3],
                                     .fileName = "x",
                                     .date = "2024-0" + std::to_string(n % 9 + 1) + "-15",
                                     .netMicros = 250'000 + n % 300'000,
                                     .currency = n % 10 == 0 ? "EUR" : "USD"});
}

const Insights& portfolio() {
  static const Insights insights = [] {
    PortfolioSnapshot snapshot;
    const char* agencies[] = {"Shutterstock", "Adobe Stock", "Alamy"};
    for (int n = 0; n < 50'000; ++n) {
      PortfolioPhoto photo{.id = n + 1, .fileName = "IMG_" + std::to_string(n) + ".jpg"};
      for (int k = 0; k < 20; ++k)
        photo.keywords.push_back("keyword" + std::to_string((n * 7 + k * 131) % 3000));
      snapshot.photos.push_back(std::move(photo));
      for (int a = 0; a < 3; ++a)
        if ((n + a) % 2 == 0)
          snapshot.submissions.push_back(
              Submission{.photoID = n + 1, .agency = agencies[a], .status = SubmissionStatus::accepted});
    }
    addSales(snapshot, agencies);
    return Insights(std::move(snapshot), {});
  }();
  return insights;
}

// The size of a photographer's portfolio the Submissions tab was slow on: 50,000 photos with 20 keywords
// from a skewed vocabulary, 89,907 submissions at three agencies (most accepted, some rejected or
// pending) and 250,000 sales.
const Insights& mixedPortfolio() {
  static const Insights insights = [] {
    PortfolioSnapshot snapshot;
    const char* agencies[] = {"Shutterstock", "Adobe Stock", "Alamy"};
    const SubmissionStatus statuses[] = {SubmissionStatus::rejected, SubmissionStatus::rejected,
                                         SubmissionStatus::pending,  SubmissionStatus::accepted,
                                         SubmissionStatus::accepted, SubmissionStatus::accepted,
                                         SubmissionStatus::accepted, SubmissionStatus::accepted,
                                         SubmissionStatus::accepted, SubmissionStatus::accepted};
    for (int n = 0; n < 50'000; ++n) {
      PortfolioPhoto photo{.id = n + 1, .fileName = "IMG_" + std::to_string(n) + ".jpg"};
      for (int k = 0; k < 20; ++k) {
        const unsigned mixed = static_cast<unsigned>(n) * 2654435761u + static_cast<unsigned>(k) * 40503u;
        photo.keywords.push_back("keyword" + std::to_string((mixed % 3000u) * (mixed % 3000u) / 3000u));
      }
      snapshot.photos.push_back(std::move(photo));
      // 40,000 + 25,000 + 24,907 submissions.
      const bool offered[] = {n % 5 != 0, n % 2 == 0, n < 24'907};
      for (int a = 0; a < 3; ++a)
        if (offered[a])
          snapshot.submissions.push_back(
              Submission{.photoID = n + 1, .agency = agencies[a], .status = statuses[(n * 7 + a) % 10]});
    }
    addSales(snapshot, agencies);
    return Insights(std::move(snapshot), {});
  }();
  return insights;
}

// Random numbers of a fixed sequence (splitmix64).
struct SplitMix {
  std::uint64_t state;
  std::uint64_t operator()() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
};

// 50,000 photos with the submissions of mixedPortfolio() and keywords from `keywordsOf(n)`.
template <class Keywords>
Insights spreadPortfolio(Keywords keywordsOf) {
  PortfolioSnapshot snapshot;
  const char* agencies[] = {"Shutterstock", "Adobe Stock", "Alamy"};
  const SubmissionStatus statuses[] = {SubmissionStatus::rejected, SubmissionStatus::pending,
                                       SubmissionStatus::accepted, SubmissionStatus::accepted,
                                       SubmissionStatus::accepted};
  for (int n = 0; n < 50'000; ++n) {
    snapshot.photos.push_back(PortfolioPhoto{
        .id = n + 1, .fileName = "IMG_" + std::to_string(n) + ".jpg", .keywords = keywordsOf(n)});
    const bool offered[] = {n % 5 != 0, n % 2 == 0, n < 24'907};
    for (int a = 0; a < 3; ++a)
      if (offered[a])
        snapshot.submissions.push_back(
            Submission{.photoID = n + 1, .agency = agencies[a], .status = statuses[(n * 7 + a) % 5]});
  }
  return Insights(std::move(snapshot), {});
}

// A few keywords on most photos: 20 drawn for each photo (17 different on average) from 3,000 words
// whose use falls off as 1/rank (Zipf), so that the first ten words stand on most photos.
const Insights& zipfPortfolio() {
  static const Insights insights = [] {
    std::vector<double> cumulative;
    double sum = 0;
    for (int rank = 1; rank <= 3'000; ++rank) cumulative.push_back(sum += 1.0 / rank);
    SplitMix next{0};
    return spreadPortfolio([&](int) {
      std::vector<std::string> keywords;
      for (int k = 0; k < 20; ++k) {
        const double at = static_cast<double>(next() >> 11) / 9007199254740992.0 * sum;
        const auto rank = std::lower_bound(cumulative.begin(), cumulative.end(), at) - cumulative.begin();
        keywords.push_back("word" + std::to_string(rank));
      }
      return keywords;
    });
  }();
  return insights;
}

// Five words each on 70 % of the photos, beside 20 of their own from a skewed vocabulary of 3,000.
const Insights& fiveWordsPortfolio() {
  static const Insights insights = spreadPortfolio([](int n) {
    std::vector<std::string> keywords;
    SplitMix next{static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15u + 12345u};
    for (const char* word : {"sky", "blue", "sea", "coast", "water"})
      if (next() % 100 < 70) keywords.emplace_back(word);
    for (int k = 0; k < 20; ++k) {
      const auto pick = static_cast<unsigned>(next() % 3000u);
      keywords.push_back("keyword" + std::to_string(pick * pick / 3000u));
    }
    return keywords;
  });
  return insights;
}

// The portfolio is made before the first iteration: made inside it, a benchmark stopped after one
// iteration would time the making.
void BM_BuildPhotoRows(benchmark::State& state) {
  const Insights& insights = portfolio();
  for (auto _ : state) benchmark::DoNotOptimize(app::buildPhotoRows(insights, std::string("USD")));
}
// The Submissions tab's rows: the acceptance rates and the ideas for other agencies.
void BM_BuildSubmissionRows(benchmark::State& state, const Insights& (*portfolioOf)()) {
  const Insights& insights = portfolioOf();
  for (auto _ : state) benchmark::DoNotOptimize(app::buildSubmissionRows(insights));
}
void BM_BuildSummaryRows(benchmark::State& state) {
  const Insights& insights = portfolio();
  for (auto _ : state) benchmark::DoNotOptimize(app::buildSummaryRows(insights, std::string("USD")));
}

// The GUI thread's part: the rows swapped into the table.
void BM_PhotosTabSwapIn(benchmark::State& state) {
  application();
  const auto rows = app::buildPhotoRows(portfolio(), std::string("USD"));
  desktop::PhotosTab tab;
  tab.resize(860, 500);
  tab.show();
  for (auto _ : state) {
    tab.setRows(rows);
    QApplication::processEvents();
  }
}
void BM_SummaryTabSwapIn(benchmark::State& state) {
  application();
  const auto rows = app::buildSummaryRows(portfolio(), std::string("USD"));
  desktop::SummaryTab tab;
  tab.resize(860, 500);
  tab.show();
  for (auto _ : state) {
    tab.setRows(rows);
    QApplication::processEvents();
  }
}

class QueueLoop final : public app::EventLoop {
 public:
  void post(Task task) override { tasks.push_back(std::move(task)); }
  TimerId startTimer(std::chrono::milliseconds, Task) override { return 1; }
  void cancel(TimerId) override {}
  void run() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
  std::deque<Task> tasks;
};
class InlinePool final : public app::WorkPool {
 public:
  void run(std::function<void()> work) override {
    if (enabled) work();
  }
  bool enabled = true;
};

// One keystroke in the agency name: the GUI thread copies the pending report and hands the parse to the
// pool (which drops it here).
void BM_AgencyKeystrokeOnUnknownReport(benchmark::State& state) {
  const auto file = std::filesystem::temp_directory_path() / "tavimond-bench-unknown.csv";
  {
    std::ofstream out(file);
    out << "Picture,When,Money,Note\n";
    for (int n = 0; n < 100'000; ++n) out << "IMG_" << n << ".jpg,2024-03-" << (n % 28 + 10) << ",1.25,x\n";
  }
  QueueLoop loop;
  InlinePool pool;
  app::PortfolioController controller(loop, pool);
  controller.choose(file);
  loop.run();
  pool.enabled = false;
  int n = 0;
  for (auto _ : state) {
    auto pending = *controller.pending();
    pending.mapping.agency = "Agency " + std::to_string(++n);
    controller.change(std::move(pending));
  }
  std::filesystem::remove(file);
}

BENCHMARK(BM_BuildPhotoRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSummaryRows)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildSubmissionRows, even, portfolio)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildSubmissionRows, mixed, mixedPortfolio)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildSubmissionRows, zipf, zipfPortfolio)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildSubmissionRows, fiveWords, fiveWordsPortfolio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotosTabSwapIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryTabSwapIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgencyKeystrokeOnUnknownReport)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
