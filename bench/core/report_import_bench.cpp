// Importing an agency report: a 100,000-row per-image sales report (about 10 MB) read from its bytes,
// its layout detected and its rows parsed into sales. The baseline is a plain scan of the same bytes
// (counting line feeds), so the ratio is the cost of the work per byte. Reading alone and parsing an
// already read table are measured too, and so is applying the parsed report to a portfolio database
// file of 20,000 photos, each known at Shutterstock by its asset id (goal: read, parse and apply well
// under 10 s, about 3 s). The memory a whole import holds at its peak is measured on a 1,000,000-row
// report (about 52 MB).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "bench_folder.hpp"
#include "core/portfolio/reports/delimited_reader.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "core/portfolio/store/portfolio_store.hpp"

namespace {

// Memory held through operator new, and its peak since it was last set.
std::atomic<std::size_t> heldBytes{0};
std::atomic<std::size_t> peakBytes{0};

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const std::size_t held = heldBytes += malloc_usable_size(block);
  std::size_t peak = peakBytes.load(std::memory_order_relaxed);
  while (held > peak && !peakBytes.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
  }
  return block;
}
// The block came from the malloc of operator new above, which the compiler cannot see here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  heldBytes -= malloc_usable_size(block);
  std::free(block);
}
#pragma GCC diagnostic pop
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

using namespace tavimond;

constexpr int kRows = 100'000;
constexpr int kLargeRows = 1'000'000;

// A Shutterstock per-image report of `rows` sales of 20,000 assets.
std::string reportOf(int rows) {
  static const char* const descriptions[] = {
      "Red fox in fresh snow at dawn, near a frozen river in the north",
      "Harbour at dawn with small fishing boats and gulls, Lisbon, Portugal",
      "Olive grove in warm autumn light, long rows of old gnarled trees",
      "Street musician playing the violin in the old town square at dusk",
  };
  std::string out = "Media ID,Description,License,Downloads,Date,Your Share\n";
  for (int i = 0; i < rows; ++i) {
    const int day = 1 + i % 28;
    out += std::to_string(2'150'000 + i % 20'000) + ",\"" + descriptions[i % 4] + "\"," +
           (i % 7 == 0 ? "Enhanced" : "Standard") + "," + std::to_string(1 + i % 5) + ",2024-05-" +
           (day < 10 ? "0" : "") + std::to_string(day) + "," + std::to_string(i % 40) + "." +
           std::to_string(10 + i % 90) + "\n";
  }
  return out;
}

const std::string& report() {
  static const std::string text = reportOf(kRows);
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

// The kilobytes of a line of /proc/self/status ("VmRSS:", "VmHWM:"), or -1 when it cannot be read.
long statusKilobytes(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name)) return std::atol(line.c_str() + name.size());
  }
  return -1;
}

// Resets the process's peak resident memory to what it holds now; false when it cannot.
bool resetResidentPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return !clear.fail();
}

// A whole import of a 1,000,000-row report (about 52 MB): read from its bytes, detected, parsed and
// applied to a copy of the 20,000-photo portfolio. Counters, in bytes per byte of the report: the peak
// of memory held through operator new above the start, and the peak of resident memory above the start
// (SQLite's own allocations count in this one only). Goal: under 4.
void BM_ImportMemory(benchmark::State& state) {
  const std::string text = reportOf(kLargeRows);
  bench::BenchFolder folder;
  makePortfolio(folder / "template.sqlite");
  std::size_t heapPeak = 0;
  long residentPeak = 0;
  bool resident = true;
  int round = 0;
  for (auto _ : state) {
    const auto copy = folder / ("portfolio-" + std::to_string(++round) + ".sqlite");
    std::filesystem::copy_file(folder / "template.sqlite", copy);
    ::malloc_trim(0);
    resident = resident && resetResidentPeak();
    const long residentBefore = statusKilobytes("VmRSS:");
    const std::size_t before = heldBytes.load();
    peakBytes = before;
    {
      PortfolioStore store(copy, std::numeric_limits<int>::max());
      const RawTable table = DelimitedReader::read(text);
      const PortfolioImporter::Detection detection = PortfolioImporter::detect(table);
      const ParsedFile file = PortfolioImporter::parse(table, *detection.format, detection.headerRow);
      if (store.apply(file, "earnings.csv", true).matched != kLargeRows)
        state.SkipWithError("rows were not matched");
    }
    heapPeak = std::max(heapPeak, peakBytes.load() - before);
    residentPeak = std::max(residentPeak, statusKilobytes("VmHWM:") - residentBefore);
  }
  const auto perByte = [&](double bytes) { return bytes / static_cast<double>(text.size()); };
  state.counters["heap_peak_bytes_per_byte"] = perByte(static_cast<double>(heapPeak));
  if (resident) state.counters["rss_peak_bytes_per_byte"] = perByte(static_cast<double>(residentPeak) * 1024);
}
BENCHMARK(BM_ImportMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// A hostile report: one amount cell of 10 MB (a digit and a comma, repeated) read, detected and
// parsed. Counter: the peak of memory held through operator new above the start, in bytes per byte of
// the file (goal: a few; the table holds the cell once).
void BM_HugeAmountCell(benchmark::State& state) {
  std::string cell;
  for (int i = 0; i < 5'000'000; ++i) cell += "1,";
  const std::string text = "Asset ID,Date,Earnings\n1,2024-01-02,\"" + cell + "\"\n2,2024-01-02,1.00\n";
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heldBytes.load();
    peakBytes = before;
    {
      const RawTable table = DelimitedReader::read(text);
      const ParsedFile file = PortfolioImporter::parse(table, *PortfolioImporter::detect(table).format, 0);
      if (file.issues.size() != 1) state.SkipWithError("the cell was read as an amount");
    }
    peak = std::max(peak, peakBytes.load() - before);
  }
  state.counters["peak_bytes_per_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
}
BENCHMARK(BM_HugeAmountCell)->Unit(benchmark::kMillisecond)->Iterations(3);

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
