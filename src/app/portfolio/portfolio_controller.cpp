#include "app/portfolio/portfolio_controller.hpp"

#include <exception>
#include <utility>

#include "core/portfolio/delimited_reader.hpp"
#include "core/portfolio/portfolio_store.hpp"
#include "core/records/photo_record.hpp"

namespace tavimond::app {
namespace {

// The background result of choosing a file: everything the pending report starts with.
struct Chosen {
  std::shared_ptr<const RawTable> table;
  PortfolioImporter::Detection detection;
  GenericMapping mapping;
};

struct Added {
  PortfolioStore::AddResult result;
  std::int64_t matched = 0;
};

// Parses the table with the detected layout, or else with the user's mapping (which then receives the
// options' currency). A mapping the importer cannot use gives its text.
struct ParseOutcome {
  std::shared_ptr<const ParsedFile> parsed;
  std::optional<std::string> mappingError;
};

ParseOutcome parsePending(const RawTable& table, const PortfolioImporter::Detection& detection,
                          const ImportOptions& options, GenericMapping mapping) {
  if (detection.format)
    return {std::make_shared<const ParsedFile>(
                PortfolioImporter::parse(table, *detection.format, detection.headerRow, options)),
            std::nullopt};
  mapping.defaultCurrency = options.defaultCurrency;
  try {
    return {std::make_shared<const ParsedFile>(PortfolioImporter::parse(table, mapping)), std::nullopt};
  } catch (const std::exception& failure) {
    return {nullptr, std::string(failure.what())};
  }
}

}  // namespace

PortfolioController::PortfolioController(EventLoop& loop, WorkPool& pool)
    : loop_(loop), pool_(pool), insights_(std::make_shared<const Insights>()) {}

PortfolioController::~PortfolioController() {
  *alive_ = false;
  // The analyses of a large portfolio take a while to free: the pool does it.
  replaceInsights(nullptr);
}

template <class Result>
void PortfolioController::background(std::function<Result()> work, std::function<void(Result)> done,
                                     std::function<void(std::string)> failed) {
  std::weak_ptr<bool> alive = alive_;
  // The work may end after the controller: it reaches the controller only through the loop, alive.
  pool_.run(
      [loop = &loop_, alive, work = std::move(work), done = std::move(done), failed = std::move(failed)] {
        std::optional<Result> result;
        std::string failure;
        try {
          result.emplace(work());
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
         (!pending_->parsed->sales.empty() || !pending_->parsed->submissions.empty());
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

void PortfolioController::replaceInsights(std::shared_ptr<const Insights> next) {
  auto old = std::exchange(insights_, std::move(next));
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
  background<std::shared_ptr<const Insights>>(
      [store = store_, demand = demand_] {
        return std::make_shared<const Insights>(store->snapshot(), demand);
      },
      [this, generation](std::shared_ptr<const Insights> next) {
        // A newer reload started meanwhile: its figures are the ones to show.
        if (generation != reloadGeneration_) return;
        replaceInsights(std::move(next));
        changed();
      },
      [this, generation](std::string failure) {
        if (generation == reloadGeneration_) fail(failure);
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
        chosen.table = std::make_shared<const RawTable>(DelimitedReader::readFile(file));
        chosen.detection = PortfolioImporter::detect(*chosen.table);
        chosen.mapping = GenericMapping::suggest(*chosen.table, chosen.detection.headerRow, "");
        return chosen;
      },
      [this, file](Chosen chosen) {
        Pending next;
        next.id = nextPendingID_++;
        next.url = file;
        next.table = std::move(chosen.table);
        next.detection = std::move(chosen.detection);
        next.mapping = std::move(chosen.mapping);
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

void PortfolioController::refreshPending() {
  if (!pending_) return;
  // The choices changed: what was parsed for the earlier ones no longer stands.
  pending_->parsed.reset();
  pending_->mappingError.reset();
  parsing_ = true;
  const auto generation = ++parseGeneration_;
  const auto id = pending_->id;
  background<ParseOutcome>(
      [table = pending_->table, detection = pending_->detection, options = pending_->options,
       mapping = pending_->mapping] { return parsePending(*table, detection, options, mapping); },
      [this, generation, id](ParseOutcome outcome) {
        if (generation != parseGeneration_ || !pending_ || pending_->id != id) return;
        parsing_ = false;
        if (!pending_->detection.format)
          pending_->mapping.defaultCurrency = pending_->options.defaultCurrency;
        pending_->parsed = std::move(outcome.parsed);
        pending_->mappingError = std::move(outcome.mappingError);
        changed();
      },
      [this, generation](std::string failure) {
        if (generation != parseGeneration_) return;
        parsing_ = false;
        fail(failure);
      });
  changed();
}

void PortfolioController::confirm() {
  if (!canImport() || !store_) return;
  busy_ = true;
  changed();
  const auto id = pending_->id;
  background<ImportSummary>(
      [store = store_, parsed = pending_->parsed, fileName = pending_->fileName()] {
        return store->apply(*parsed, fileName, true);
      },
      [this, id](ImportSummary summary) {
        summary_ = std::move(summary);
        // Another report chosen meanwhile stays pending.
        if (pending_ && pending_->id == id) pending_.reset();
        message_.clear();
        reload();
        busy_ = false;
        changed();
      },
      busyFailed());
}

void PortfolioController::cancelPending() {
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
