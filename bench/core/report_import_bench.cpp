// Importing an agency report: a 100,000-row per-image sales report (about 10 MB) read from its bytes,
// its layout detected and its rows parsed into sales. The baseline is a plain scan of the same bytes
// (counting line feeds), so the ratio is the cost of the work per byte. Reading alone and parsing an
// already read table are measured too.
#include <benchmark/benchmark.h>

#include <string>

#include "core/portfolio/delimited_reader.hpp"
#include "core/portfolio/portfolio_importer.hpp"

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
