#include "app/portfolio/portfolio_controller.hpp"

#include <chrono>
#include <ctime>
#include <exception>
#include <utility>

#include "app/portfolio/import_texts.hpp"
#include "core/base/error.hpp"
#include "core/base/sha256.hpp"
#include "core/portfolio/portfolio_error.hpp"
#include "core/portfolio/reports/delimited_reader.hpp"
#include "core/portfolio/store/portfolio_store.hpp"
#include "core/records/photo_record.hpp"

namespace tavimond::app {
namespace {

// The background result of choosing a file: everything the pending report starts with.
struct Chosen {
  std::shared_ptr<const RawTable> table;
  PortfolioImporter::Detection detection;
  GenericMapping mapping;
  std::string fileHash;
  std::string reportDate;
};

// The local day the file was last written, or empty when it cannot be told.
std::string modifiedDay(const std::filesystem::path& file) {
  std::error_code failure;
  const auto written = std::filesystem::last_write_time(file, failure);
  if (failure) return {};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
  std::tm local{};
  char day[16];
  if (::localtime_r(&seconds, &local) == nullptr || std::strftime(day, sizeof day, "%Y-%m-%d", &local) == 0)
    return {};
  return day;
}

struct Added {
  PortfolioStore::AddResult result;
  std::int64_t matched = 0;
};

// Parses the table with the detected layout, or else with the user's mapping (which then receives the
// options' currency). A mapping the importer cannot use gives its text.
struct ParseOutcome {
  std::shared_ptr<const ParsedFile> parsed;
  std::optional<std::string> mappingError;
  std::string reading;
  std::optional<FileImports> earlier;
  bool lowersStored = false;
  std::vector<std::string> overlapMonths;
};

ParseOutcome parsePending(const RawTable& table, const PortfolioImporter::Detection& detection,
                          const ImportOptions& options, GenericMapping mapping, const std::stop_token& stop) {
  ParseOutcome outcome;
  if (detection.format) {
    outcome.parsed = std::make_shared<const ParsedFile>(
        PortfolioImporter::parse(table, *detection.format, detection.headerRow, options, stop));
    return outcome;
  }
  mapping.defaultCurrency = options.defaultCurrency;
  if (options.dayFirst) mapping.dayFirst = options.dayFirst;
  try {
    outcome.parsed = std::make_shared<const ParsedFile>(PortfolioImporter::parse(table, mapping, stop));
  } catch (const PortfolioError& failure) {
    outcome.mappingError = failure.what();
  }
  return outcome;
}

// A file whose numeric dates read both ways, read the way the data or the layout suggests, while the
// user has not chosen: when that reading repeats no stored sale and the other one does, the file is a
// copy of a report imported before (saved again by a program that writes dates its own way), and the
// other reading is taken. The date picker shows the reading taken.
void preferStoredReading(PortfolioStore& store, const RawTable& table,
                         const PortfolioImporter::Detection& detection, ImportOptions options,
                         const GenericMapping& mapping, const std::stop_token& stop, ParseOutcome& outcome) {
  if (!outcome.parsed || !outcome.parsed->ambiguousDayFirst || options.dayFirst || mapping.dayFirst) return;
  if (store.holdsDatedSalesOf(*outcome.parsed)) return;
  options.dayFirst = !*outcome.parsed->ambiguousDayFirst;
  ParseOutcome other = parsePending(table, detection, options, mapping, stop);
  if (other.parsed && store.holdsDatedSalesOf(*other.parsed)) outcome.parsed = std::move(other.parsed);
}

// What the store says about the parsed file: the earlier imports of the same bytes, whether its undated
// rows would lower stored amounts, and the months another kind of report of its agency holds.
void compareWithStore(PortfolioStore& store, const std::string& fileHash, ParseOutcome& outcome) {
  if (!outcome.parsed) return;
  outcome.reading = PortfolioImporter::reading(*outcome.parsed);
  outcome.earlier = store.importsOfFile(fileHash);
  outcome.lowersStored = store.lowersStoredAmounts(*outcome.parsed, fileHash);
  outcome.overlapMonths = store.overlappingMonths(*outcome.parsed);
}

}  // namespace

PortfolioController::PortfolioController(EventLoop& loop, WorkPool& pool)
    : loop_(loop), pool_(pool), insights_(std::make_shared<const Insights>()) {}

PortfolioController::~PortfolioController() {
  *alive_ = false;
  // A parse or an import still running stops at its next row (an import rolls back): quitting never
  // waits for a whole file.
  parseStop_.request_stop();
  importStop_.request_stop();
  // The analyses of a large portfolio take a while to free: the pool does it.
  replaceInsights({});
}

template <class Result>
void PortfolioController::background(std::function<Result()> work, std::function<void(Result)> done,
                                     std::function<void(std::string)> failed,
                                     std::function<void()> cancelled) {
  std::weak_ptr<bool> alive = alive_;
  // The work may end after the controller: it reaches the controller only through the loop, alive.
  pool_.run([loop = &loop_, alive, work = std::move(work), done = std::move(done), failed = std::move(failed),
             cancelled = std::move(cancelled)] {
    std::optional<Result> result;
    std::string failure;
    try {
      result.emplace(work());
    } catch (const Cancelled&) {
      // Stopped on purpose: said only to whoever waits to know.
      if (!cancelled) return;
      loop->post([alive, cancelled] {
        const auto token = alive.lock();
        if (token && *token) cancelled();
      });
      return;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    loop->post([alive, result = std::move(result), failure = std::move(failure), done, failed]() mutable {
      const auto token = alive.lock();
      if (!token || !*token) return;
      if (result)
        done(std::move(*result));
      else
        failed(std::move(failure));
    });
  });
}

bool PortfolioController::canImport() const {
  return !busy_ && !parsing_ && pending_ && pending_->parsed &&
         (!pending_->parsed->sales.empty() || !pending_->parsed->submissions.empty()) &&
         (!pending_->lowersStored || pending_->undated);
}

std::optional<std::string> PortfolioController::replaceQuestion() const {
  if (!pending_ || !pending_->parsed || !pending_->earlier || pending_->earlier->reading == pending_->reading)
    return std::nullopt;
  return replaceImportQuestion(*pending_->earlier);
}

void PortfolioController::changed() {
  if (observer_) observer_();
}

void PortfolioController::fail(const std::string& text) {
  error_ = text;
  changed();
}

std::function<void(std::string)> PortfolioController::busyFailed() {
  return [this](std::string failure) {
    busy_ = false;
    fail(failure);
  };
}

void PortfolioController::replaceInsights(Analyses next) {
  currencies_ = std::move(next.currencies);
  auto old = std::exchange(insights_, std::move(next.insights));
  if (old && old.use_count() == 1) pool_.run([old = std::move(old)]() mutable { old.reset(); });
}

void PortfolioController::clearError() {
  error_.reset();
  changed();
}

void PortfolioController::open(const AppFolders& folders) {
  if (store_) return;
  try {
    store_ = std::make_shared<PortfolioStore>(folders);
  } catch (const std::exception& failure) {
    fail(failure.what());
  }
}

void PortfolioController::reload(std::optional<DemandList> demand) {
  if (demand) demand_ = std::move(*demand);
  if (!store_) return;
  const auto generation = ++reloadGeneration_;
  loading_ = true;
  background<Analyses>(
      [store = store_, demand = demand_] {
        auto insights = std::make_shared<const Insights>(store->snapshot(), demand);
        auto currencies = insights->currencies();
        return Analyses{std::move(insights), std::move(currencies)};
      },
      [this, generation](Analyses next) {
        // A newer reload started meanwhile: its figures are the ones to show.
        if (generation != reloadGeneration_) return;
        loading_ = false;
        replaceInsights(std::move(next));
        changed();
      },
      [this, generation](std::string failure) {
        if (generation != reloadGeneration_) return;
        loading_ = false;
        fail(failure);
      });
}

void PortfolioController::addBatch(std::vector<PhotoRecord> photos) {
  if (!store_ || busy_) return;
  busy_ = true;
  changed();
  background<Added>(
      [store = store_, photos = std::move(photos)] {
        Added added;
        added.result = store->addPhotos(photos);
        added.matched = store->rematchSales();
        return added;
      },
      [this](Added added) {
        message_ = std::to_string(added.result.added) + " added, " + std::to_string(added.result.relinked) +
                   " moved, " + std::to_string(added.result.updated) + " updated";
        if (added.matched >= 1) message_ += "; " + std::to_string(added.matched) + " sales matched";
        reload();
        busy_ = false;
        changed();
      },
      busyFailed());
}

void PortfolioController::choose(const std::filesystem::path& file) {
  if (busy_) return;
  busy_ = true;
  changed();
  background<Chosen>(
      [file] {
        Chosen chosen;
        {
          // The file is read once: its hash is that of the bytes the table comes from.
          const std::string bytes = DelimitedReader::readBytes(file);
          chosen.fileHash = Sha256::hexDigestOf(bytes);
          chosen.table = std::make_shared<const RawTable>(DelimitedReader::read(bytes));
        }
        chosen.detection = PortfolioImporter::detect(*chosen.table);
        chosen.mapping = GenericMapping::suggest(*chosen.table, chosen.detection.headerRow, "");
        chosen.reportDate = modifiedDay(file);
        return chosen;
      },
      [this, file](Chosen chosen) {
        Pending next;
        next.id = nextPendingID_++;
        next.url = file;
        next.table = std::move(chosen.table);
        next.detection = std::move(chosen.detection);
        next.mapping = std::move(chosen.mapping);
        next.fileHash = std::move(chosen.fileHash);
        next.reportDate = std::move(chosen.reportDate);
        pending_ = std::move(next);
        summary_.reset();
        busy_ = false;
        refreshPending();
      },
      busyFailed());
}

void PortfolioController::change(Pending pending) {
  if (!pending_ || pending.id != pending_->id) return;
  pending_ = std::move(pending);
  refreshPending();
}

void PortfolioController::chooseColumns() {
  if (!pending_ || !pending_->detection.format || busy_) return;
  Pending next = std::move(*pending_);
  next.id = nextPendingID_++;
  next.detection.format.reset();
  next.detection.candidates.clear();
  next.mapping = GenericMapping::suggest(*next.table, next.detection.headerRow, "");
  next.mapping.defaultCurrency = next.options.defaultCurrency;
  next.mapping.dayFirst = next.options.dayFirst;
  next.undated.reset();
  pending_ = std::move(next);
  refreshPending();
}

void PortfolioController::refreshPending() {
  if (!pending_) return;
  // The choices changed: what was parsed for the earlier ones no longer stands.
  if (importState_ == ImportState::stopped) importState_ = ImportState::idle;
  pending_->parsed.reset();
  pending_->mappingError.reset();
  parsing_ = true;
  const auto generation = ++parseGeneration_;
  const auto id = pending_->id;
  // The parse of the earlier choices is no longer wanted.
  parseStop_.request_stop();
  parseStop_ = std::stop_source();
  background<ParseOutcome>(
      [table = pending_->table, detection = pending_->detection, options = pending_->options,
       mapping = pending_->mapping, store = store_, fileHash = pending_->fileHash,
       stop = parseStop_.get_token()] {
        ParseOutcome outcome = parsePending(*table, detection, options, mapping, stop);
        if (store) {
          preferStoredReading(*store, *table, detection, options, mapping, stop, outcome);
          compareWithStore(*store, fileHash, outcome);
        }
        return outcome;
      },
      [this, generation, id](ParseOutcome outcome) {
        if (generation != parseGeneration_ || !pending_ || pending_->id != id) return;
        parsing_ = false;
        if (!pending_->detection.format)
          pending_->mapping.defaultCurrency = pending_->options.defaultCurrency;
        pending_->parsed = std::move(outcome.parsed);
        pending_->mappingError = std::move(outcome.mappingError);
        pending_->reading = std::move(outcome.reading);
        pending_->earlier = std::move(outcome.earlier);
        pending_->lowersStored = outcome.lowersStored;
        pending_->overlapMonths = std::move(outcome.overlapMonths);
        changed();
      },
      [this, generation](std::string failure) {
        if (generation != parseGeneration_) return;
        parsing_ = false;
        fail(failure);
      });
  changed();
}

void PortfolioController::confirm(bool replace) {
  if (!canImport() || !store_) return;
  if (replaceQuestion() && !replace) return;
  busy_ = true;
  importState_ = ImportState::running;
  changed();
  const auto id = pending_->id;
  importStop_ = std::stop_source();
  ImportRequest request{.fileHash = pending_->fileHash,
                        .replaceEarlier = replace,
                        .undated = pending_->undated.value_or(UndatedAmounts::runningTotal),
                        .reportDate = pending_->reportDate,
                        .stop = importStop_.get_token()};
  background<ImportSummary>(
      [store = store_, parsed = pending_->parsed, fileName = pending_->fileName(),
       request = std::move(request)] { return store->apply(*parsed, fileName, true, request); },
      [this, id](ImportSummary summary) {
        summary_ = std::move(summary);
        // Another report chosen meanwhile stays pending.
        if (pending_ && pending_->id == id) pending_.reset();
        message_.clear();
        importState_ = ImportState::idle;
        reload();
        busy_ = false;
        changed();
      },
      [this](std::string failure) {
        importState_ = ImportState::idle;
        busyFailed()(std::move(failure));
      },
      [this] {
        // Rolled back whole: the report stays, to be imported again or dropped.
        importState_ = ImportState::stopped;
        busy_ = false;
        changed();
      });
}

void PortfolioController::cancelPending() {
  if (importState_ == ImportState::running) {
    importStop_.request_stop();
    importState_ = ImportState::stopping;
    changed();
    return;
  }
  if (importState_ == ImportState::stopping) return;
  importState_ = ImportState::idle;
  parseStop_.request_stop();
  pending_.reset();
  parsing_ = false;
  ++parseGeneration_;
  changed();
}

void PortfolioController::dismissSummary() {
  summary_.reset();
  changed();
}

}  // namespace tavimond::app
