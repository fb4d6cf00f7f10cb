// The portfolio store at the size of a large portfolio.
// - Writing 100,000 sales of a report in one transaction, beside the baseline of the sqlite3 tool's
//   .import of the same rows into the same table (a plain bulk load without any matching).
// - Reading the snapshot of 50,000 photos with 20 keywords each, 50,000 submissions and 250,000 sales,
//   the input of every analysis of the portfolio window (goal: under 0.5 s).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_folder.hpp"
#include "core/portfolio/reports/parsed_file.hpp"
#include "core/portfolio/store/portfolio_store.hpp"

namespace {

using namespace tavimond;

// Both write benchmarks use this count for their rows and their rate, so their sales/s figures
// compare the same work.
constexpr int kSales = 100'000;
// A fixed time, so every run hands the store the same timestamps.
const PortfolioStore::Clock::time_point kNow{std::chrono::seconds(1'700'000'000)};

// Builds the sale from n alone, so every call with the same n gives the same row. Asset ids and
// row hashes differ for every n, while file names and titles repeat after 50,000: n = 50,000 gives
// asset id 2000050000 but again IMG_0.jpg. The asset id is computed as an int, which leaves room
// for n up to about 147 million.
ParsedSale reportSale(int n) {
  ParsedSale s;
  s.agency = "Shutterstock";
  s.assetID = std::to_string(2'000'000'000 + n);
  s.fileName = "IMG_" + std::to_string(n % 50'000) + ".jpg";
  s.title = "Sunset over the old harbour with fishing boats " + std::to_string(n % 50'000);
  // The month runs from 1 to 12 and is padded below 10; the day runs from 10 to 28, so it needs no
  // padding and exists in every month. For n = 21 the date is 2024-10-12.
  s.date = "2024-" + std::string(n % 12 < 9 ? "0" : "") + std::to_string(n % 12 + 1) + "-" +
           std::to_string(10 + n % 19);
  s.license = n % 7 == 0 ? "Enhanced" : "Standard";
  s.quantity = 1;
  // Net stays below gross for every n: at most 549,999 against at least 1,000,000.
  s.grossMicros = 1'000'000 + n % 900'000;
  s.netMicros = 250'000 + n % 300'000;
  s.currency = "USD";
  s.rowHash =
      "row-" + std::to_string(n) + "-6b1f0c2d9e8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c";
  return s;
}

// Built on the first call and then shared. The write benchmarks reach it before their loops, so
// building the rows is never timed.
const std::vector<ParsedSale>& reportSales() {
  static const std::vector<ParsedSale> sales = [] {
    std::vector<ParsedSale> out;
    for (int n = 0; n < kSales; ++n) out.push_back(reportSale(n));
    return out;
  }();
  return sales;
}

// Quotes inside the text are not doubled, so the text must hold none, as is the case for the
// fields of reportSale.
std::string csvField(const std::string& text) { return "\"" + text + "\""; }

// The same rows as CSV with a header line, for sqlite3's .import into a staging table.
std::filesystem::path writeCsv(const std::filesystem::path& file) {
  std::ofstream out(file);
  out << "agency,agency_asset_id,file_name,title,sale_date,license,quantity,gross_micros,net_micros,currency,"
         "row_hash\n";
  // The gross amount is optional and is dereferenced unchecked here; reportSale always sets it.
  for (const ParsedSale& s : reportSales()) {
    out << csvField(s.agency) << ',' << csvField(s.assetID) << ',' << csvField(s.fileName) << ','
        << csvField(s.title) << ',' << csvField(s.date) << ',' << csvField(s.license) << ',' << s.quantity
        << ',' << *s.grossMicros << ',' << s.netMicros << ',' << csvField(s.currency) << ','
        << csvField(s.rowHash) << '\n';
  }
  return file;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The baseline: the sqlite3 tool loads the CSV into a staging table and copies it into the store's
// sales table (same columns, constraints and indexes) in one statement.
void BM_Sqlite3ImportOfTheSameRows(benchmark::State& state) {
  bench::BenchFolder folder;
  const auto csv = writeCsv(folder / "sales.csv");
  const auto script = folder / "import.sql";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before sqlite3 reads it. The .import command creates the staging table itself, with column
  // names from the CSV header.
  std::ofstream(script)
      << "BEGIN;\n.import --csv '" << csv.string() << "' staging\n"
      << "INSERT INTO sales(agency, agency_asset_id, file_name, title, sale_date, license, "
         "quantity, gross_micros, net_micros, currency, row_hash)\n"
         "  SELECT agency, agency_asset_id, file_name, title, sale_date, license, quantity,\n"
         "    gross_micros, net_micros, currency, row_hash FROM staging;\n"
         "DROP TABLE staging;\nCOMMIT;\n";
  int round = 0;
  for (auto _ : state) {
    // Each round gets a new file. Opening the store creates the sales table the script inserts
    // into, and the inner braces close it again before the tool opens the file.
    const auto file = folder / ("import-" + std::to_string(++round) + ".sqlite");
    { PortfolioStore store(file, std::numeric_limits<int>::max()); }
    // With -bail the tool stops at the first error, so a failed import shows in the exit status.
    const std::string command = "sqlite3 -batch -bail '" + file.string() + "' < '" + script.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    // The measured time includes starting the shell and the tool.
    const int status = std::system(command.c_str());
    state.SetIterationTime(seconds(std::chrono::steady_clock::now() - start));
    if (status != 0) {
      state.SkipWithError("sqlite3 .import failed");
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      break;
    }
  }
  // The count is per iteration: the library multiplies it by the iterations and divides by the
  // manually set time.
  state.counters["sales/s"] =
      benchmark::Counter(double(kSales), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WriteSalesInOneTransaction(benchmark::State& state) {
  bench::BenchFolder folder;
  const auto& sales = reportSales();
  int round = 0;
  for (auto _ : state) {
    // A new file each round keeps the table from growing between rounds, and opening it stays
    // outside the timed part.
    PortfolioStore store(folder / ("store-" + std::to_string(++round) + ".sqlite"),
                         std::numeric_limits<int>::max());
    const auto start = std::chrono::steady_clock::now();
    store.inTransaction([&] {
      const std::int64_t id = store.recordImport("report.csv", "Shutterstock", kNow);
      // No photo is given for any sale, which matches the baseline's load without matching.
      for (const ParsedSale& sale : sales) benchmark::DoNotOptimize(store.writeSale(sale, std::nullopt, id));
    });
    state.SetIterationTime(seconds(std::chrono::steady_clock::now() - start));
  }
  state.counters["sales/s"] =
      benchmark::Counter(double(kSales), benchmark::Counter::kIsIterationInvariantRate);
}

// A portfolio of 50,000 photos with 20 keywords, one submission each, and 250,000 sales.
struct LargePortfolio {
  // Members are built in this order and destroyed in reverse, so the folder exists before the
  // store opens its file and outlives the store.
  bench::BenchFolder folder;
  PortfolioStore store{folder / "portfolio.sqlite", std::numeric_limits<int>::max()};

  LargePortfolio() {
    store.inTransaction([&] {
      std::vector<std::int64_t> ids;
      for (int n = 0; n < 50'000; ++n) {
        PhotoInput input{
            .path = "/home/user/Pictures/2024/IMG_" + std::to_string(n) + ".jpg",
            .fileName = "IMG_" + std::to_string(n) + ".jpg",
            .contentHash =
                std::to_string(n) + "|6b1f0c2d9e8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b|1048576",
            .title = "Sunset over the old harbour with fishing boats " + std::to_string(n)};
        // The steps of 13 span only 247, less than 3000, so a photo's 20 keywords are all
        // different. Photo 1 gets keyword7, keyword20, keyword33 and so on.
        for (int k = 0; k < 20; ++k)
          input.keywords.push_back("keyword" + std::to_string((n * 7 + k * 13) % 3000));
        // The id of photo n lands at index n, which the sales loop below relies on.
        ids.push_back(store.upsertPhoto(input, kNow).id);
        store.setSubmission(ids.back(), "Shutterstock", std::to_string(2'000'000'000 + n),
                            SubmissionStatus::accepted, "", "2024-01-02", "2024-01-05");
      }
      // Every fifth sale has no photo, giving 50,000 unlinked and 200,000 linked sales. As 50,000
      // is divisible by 5, photos with such an index get none and the other 40,000 get five each:
      // photo 1 gets sales 1, 50,001, 100,001, 150,001 and 200,001.
      for (int n = 0; n < 250'000; ++n) {
        store.writeSale(reportSale(n), n % 5 == 0 ? std::nullopt : std::optional(ids[n % 50'000]),
                        std::nullopt);
      }
    });
  }
};

void BM_SnapshotOfALargePortfolio(benchmark::State& state) {
  // Filled once, before the timed loop, and kept for any later call, since filling it costs far
  // more than a benchmark should repeat.
  static LargePortfolio portfolio;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    PortfolioSnapshot snapshot = portfolio.store.snapshot();
    state.SetIterationTime(seconds(std::chrono::steady_clock::now() - start));
    // Checked after the clock has stopped, so that a partial snapshot cannot pass as a fast one.
    if (snapshot.photos.size() != 50'000 || snapshot.sales.size() != 250'000)
      state.SkipWithError("wrong sizes");
    benchmark::DoNotOptimize(snapshot);
  }
}

}  // namespace

// Only the times set by hand count. The iterations are fixed because the library would otherwise
// choose them from those times, without regard to the untimed preparation of each round.
BENCHMARK(BM_Sqlite3ImportOfTheSameRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteSalesInOneTransaction)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SnapshotOfALargePortfolio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
