// Importing an agency report: a 100,000-row per-image sales report (about 10 MB) read from its bytes,
// its layout detected and its rows parsed into sales. The baseline is a plain scan of the same bytes
// (counting line feeds), so the ratio is the cost of the work per byte. Reading alone and parsing an
// already read table are measured too, and so is applying the parsed report to a portfolio database
// file of 20,000 photos, each known at Shutterstock by its asset id (goal: read, parse and apply well
// under 10 s, about 3 s).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include "bench_folder.hpp"
#include "core/portfolio/delimited_reader.hpp"
#include "core/portfolio/portfolio_importer.hpp"
#include "core/portfolio/portfolio_store.hpp"

namespace {

using namespace tavimond;

constexpr int kRows = 100'000;

const std::string& report() {
  static const std::string text = [] {
    static const char* const descriptions[] = {
        "Red fox in fresh snow at dawn, near a frozen river in the north",
        "Harbour at dawn with small fishing boats and gulls, Lisbon, Portugal",
        "Olive grove in warm autumn light, long rows of old gnarled trees",
        "Street musician playing the violin in the old town square at dusk",
    };
    std::string out = "Media ID,Description,License,Downloads,Date,Your Share\n";
    for (int i = 0; i < kRows; ++i) {
      const int day = 1 + i % 28;
      out += std::to_string(2'150'000 + i % 20'000) + ",\"" + descriptions[i % 4] + "\"," +
             (i % 7 == 0 ? "Enhanced" : "Standard") + "," + std::to_string(1 + i % 5) + ",2024-05-" +
             (day < 10 ? "0" : "") + std::to_string(day) + "," + std::to_string(i % 40) + "." +
             std::to_string(10 + i % 90) + "\n";
    }
    return out;
  }();
  return text;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * report().size()));
}

void BM_ReadDetectParse(benchmark::State& state) {
  report();
  for (auto _ : state) {
    const RawTable table = DelimitedReader::read(report());
    const PortfolioImporter::Detection detection = PortfolioImporter::detect(table);
    const ParsedFile file = PortfolioImporter::parse(table, *detection.format, detection.headerRow);
    if (file.sales.size() != kRows) state.SkipWithError("rows were lost");
    benchmark::DoNotOptimize(file);
  }
  setBytes(state);
}
BENCHMARK(BM_ReadDetectParse)->Unit(benchmark::kMillisecond);

void BM_ReadOnly(benchmark::State& state) {
  report();
  for (auto _ : state) benchmark::DoNotOptimize(DelimitedReader::read(report()));
  setBytes(state);
}
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);

void BM_ParseReadTable(benchmark::State& state) {
  const RawTable table = DelimitedReader::read(report());
  const ImportFormat format = *PortfolioImporter::detect(table).format;
  for (auto _ : state) benchmark::DoNotOptimize(PortfolioImporter::parse(table, format, 0));
  setBytes(state);
}
BENCHMARK(BM_ParseReadTable)->Unit(benchmark::kMillisecond);

// A portfolio file of 20,000 photos named as a camera names them, each accepted at Shutterstock under
// the asset id the report uses.
void makePortfolio(const std::filesystem::path& file) {
  PortfolioStore store(file, std::numeric_limits<int>::max());
  const PortfolioStore::Clock::time_point now{std::chrono::seconds(1'700'000'000)};
  store.inTransaction([&] {
    for (int n = 0; n < 20'000; ++n) {
      const PhotoInput input{.fileName = "IMG_" + std::to_string(n) + ".jpg",
                             .title = "Photo number " + std::to_string(n),
                             .keywords = {"harbour", "dawn", "boat"}};
      const std::int64_t id = store.upsertPhoto(input, now).id;
      store.setSubmission(id, "Shutterstock", std::to_string(2'150'000 + n), SubmissionStatus::accepted, "",
                          "2024-01-02", "");
    }
  });
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ApplyToPortfolio(benchmark::State& state) {
  const RawTable table = DelimitedReader::read(report());
  const PortfolioImporter::Detection detection = PortfolioImporter::detect(table);
  const ParsedFile file = PortfolioImporter::parse(table, *detection.format, detection.headerRow);
  bench::BenchFolder folder;
  makePortfolio(folder / "template.sqlite");
  int round = 0;
  for (auto _ : state) {
    const auto copy = folder / ("portfolio-" + std::to_string(++round) + ".sqlite");
    std::filesystem::copy_file(folder / "template.sqlite", copy);
    PortfolioStore store(copy, std::numeric_limits<int>::max());
    const auto start = std::chrono::steady_clock::now();
    const ImportSummary summary = store.apply(file, "earnings.csv", true);
    state.SetIterationTime(seconds(std::chrono::steady_clock::now() - start));
    if (summary.matched != kRows) state.SkipWithError("rows were not matched");
  }
  state.counters["rows/s"] = benchmark::Counter(double(kRows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ApplyToPortfolio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ByteScanBaseline(benchmark::State& state) {
  report();
  for (auto _ : state) {
    std::size_t lines = 0;
    for (const char c : report()) lines += c == '\n';
    benchmark::DoNotOptimize(lines);
  }
  setBytes(state);
}
BENCHMARK(BM_ByteScanBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
