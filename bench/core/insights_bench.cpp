// The analyses the portfolio window draws on its main thread, each on a portfolio of 50,000 photos with
// 20 keywords (a few common, most rare), 75,000 submissions at three agencies and 250,000 sales, and a
// buyer-search list of 5,000 terms (goal: under 100 ms each). Making the value (its two indexes) is
// measured too.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/portfolio/insights/insights.hpp"

namespace {

using namespace tavimond;

// Every benchmark here works on one synthetic portfolio, made by portfolio() on its first call and
// then shared unchanged. Its contents are computed from loop counters, without random numbers, so
// each run measures the same data. measure() fetches the portfolio before its loop and times one
// analysis, passed in as a lambda; BM_MakeInsights instead times building a new value from the
// shared one's snapshot and demand.
constexpr int kPhotos = 50'000;
constexpr int kSales = 250'000;

// Keyword k of photo n: a skewed pick from 3,000 words, so that some words are on thousands of photos.
std::string keyword(int n, int k) {
  // Unsigned arithmetic wraps here, where int would overflow for large n, which is undefined.
  // Photo 0 with k = 1 gives 40503.
  const unsigned mixed = static_cast<unsigned>(n) * 2654435761u + static_cast<unsigned>(k) * 40503u;
  // The residue is at most 2999, so its square fits in 32 bits and ranks run from 0 to 2998.
  // Residue 1503 gives rank 753, while all 55 residues from 0 to 54 give rank 0. Different k can
  // give one photo the same word.
  const unsigned rank = (mixed % 3000u) * (mixed % 3000u) / 3000u;  // small ranks are common
  return "keyword" + std::to_string(rank);
}

const Insights& portfolio() {
  static const Insights insights = [] {
    PortfolioSnapshot snapshot;
    const char* agencies[] = {"Shutterstock", "Adobe Stock", "Alamy"};
    const SubmissionStatus statuses[] = {SubmissionStatus::accepted, SubmissionStatus::accepted,
                                         SubmissionStatus::rejected, SubmissionStatus::pending};
    for (int n = 0; n < kPhotos; ++n) {
      PortfolioPhoto photo{
          .id = n + 1,
          .fileName = "IMG_" + std::to_string(n) + ".jpg",
          .title = "Sunset over the old harbour with fishing boats " + std::to_string(n % 977)};
      for (int k = 0; k < 20; ++k) photo.keywords.push_back(keyword(n, k));
      snapshot.photos.push_back(std::move(photo));
      for (int a = 0; a < 3; ++a) {
        // An even n passes for agencies 0 and 2, an odd n for agency 1 alone, so two photos make
        // three submissions. The status index uses n / 2 because n + a is even here: (n + a) % 4
        // would reach only 0 and 2, and no submission would be pending.
        if ((n + a) % 2 == 0) {
          snapshot.submissions.push_back(Submission{.photoID = n + 1,
                                                    .agency = agencies[a],
                                                    .agencyAssetID = std::to_string(n),
                                                    .status = statuses[(n / 2 + a) % 4]});
        }
      }
    }
    for (int n = 0; n < kSales; ++n) {
      // A fifth of the sales name no photo. Because kPhotos is a multiple of 5, the gaps fall on
      // the same photos each round: IDs 1, 6, 11 and so on have no sale, and the others have five
      // each. Every EUR sale has n divisible by 10, hence no photo. The month is padded below 10:
      // n % 12 = 8 gives 09, and 9 gives 10.
      snapshot.sales.push_back(
          SaleRow{.id = n + 1,
                  .photoID = n % 5 == 0 ? std::nullopt : std::optional<std::int64_t>(n % kPhotos + 1),
                  .agency = agencies[n % 3],
                  .date = "2024-" + std::string(n % 12 < 9 ? "0" : "") + std::to_string(n % 12 + 1) + "-15",
                  .quantity = 1,
                  .grossMicros = 1'000'000,
                  .netMicros = 250'000 + n % 300'000,
                  .currency = n % 10 == 0 ? "EUR" : "USD"});
    }
    DemandList demand;
    for (int t = 0; t < 5'000; ++t) {
      // Terms use the photos' own word pattern, so that they can match keywords: t = 1 gives
      // "keyword1 keyword8" with weight 2. Weights run from 1 to 50.
      demand.terms.emplace(
          "keyword" + std::to_string(t % 3000) + " keyword" + std::to_string((t * 7) % 3000 + 1),
          1.0 + t % 50);
    }
    return Insights(std::move(snapshot), std::move(demand));
  }();
  return insights;
}

// The portfolio is fetched before the loop so that building it is not timed. The lambdas return by
// value, so destroying each result is part of the measured time.
template <class Analysis>
void measure(benchmark::State& state, Analysis analysis) {
  const Insights& insights = portfolio();
  for (auto _ : state) benchmark::DoNotOptimize(analysis(insights));
}

void BM_MakeInsights(benchmark::State& state) {
  const Insights& insights = portfolio();
  for (auto _ : state) benchmark::DoNotOptimize(Insights(insights.snapshot(), insights.demand()));
}
void BM_Currencies(benchmark::State& state) {
  measure(state, [](const Insights& i) { return i.currencies(); });
}
void BM_TotalsByAgency(benchmark::State& state) {
  measure(state, [](const Insights& i) { return i.totalsByAgency(); });
}
void BM_TotalsByMonth(benchmark::State& state) {
  measure(state, [](const Insights& i) { return i.totalsByMonth(); });
}
void BM_EarningsByPhoto(benchmark::State& state) {
  measure(state, [](const Insights& i) { return i.earningsByPhoto(); });
}
void BM_TopKeywords(benchmark::State& state) {
  measure(state, [](const Insights& i) { return i.topKeywords(std::nullopt, 3, false, 100); });
}
void BM_ShotList(benchmark::State& state) {
  measure(state, [](const Insights& i) { return i.shotList(std::nullopt, 5, 30); });
}
void BM_AcceptanceRates(benchmark::State& state) {
  measure(state, [](const Insights& i) { return i.acceptanceRates(); });
}
void BM_NeverSubmitted(benchmark::State& state) {
  // The first three arguments equal those of BM_NeverSubmittedUnlimited, so the two timings differ
  // by the last one alone.
  measure(state, [](const Insights& i) { return i.neverSubmitted(0.25, 3, 0.5, 200); });
}
// Every idea: no cut-off from the ideas kept, only the least similarity.
void BM_NeverSubmittedUnlimited(benchmark::State& state) {
  measure(state, [](const Insights& i) { return i.neverSubmitted(0.25, 3, 0.5, 1'000'000); });
}

}  // namespace

// Each benchmark fetches the portfolio itself, so a filtered run of any one of them still works.
BENCHMARK(BM_MakeInsights)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Currencies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TotalsByAgency)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TotalsByMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EarningsByPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopKeywords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShotList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AcceptanceRates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeverSubmitted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeverSubmittedUnlimited)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
