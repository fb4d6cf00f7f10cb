#pragma once

// The portfolio window's model, without a toolkit: the open portfolio database, the analyses shown,
// the report waiting for confirmation, the last import's result, a status line, the error to show and
// a busy flag. Every member runs on the event loop's thread; reading a report, recognising and parsing
// it, storing an import, adding photos and building the analyses run on the work pool and come back
// through the loop.
//
// Newest wins: a reload or a parse that an older call started and that finishes after a newer one is
// dropped. While busy (adding photos, reading a chosen file, storing an import) choose() and confirm()
// are ignored, so a report is never applied twice. Failures end as one user text in `error`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/model/event_loop.hpp"
#include "app/model/work_pool.hpp"
#include "core/app_support/app_folders.hpp"
#include "core/learning/demand_list.hpp"
#include "core/portfolio/insights/insights.hpp"
#include "core/portfolio/reports/generic_mapping.hpp"
#include "core/portfolio/reports/parsed_file.hpp"
#include "core/portfolio/reports/portfolio_importer.hpp"
#include "core/portfolio/reports/raw_table.hpp"
#include "core/portfolio/store/import_request.hpp"
#include "core/portfolio/store/import_summary.hpp"
#include "core/portfolio/store/portfolio_rows.hpp"

namespace tavimond {
class PortfolioStore;
struct PhotoRecord;
}  // namespace tavimond

namespace tavimond::app {

class PortfolioController {
 public:
  // A report waiting for the user's confirmation.
  struct Pending {
    std::uint64_t id = 0;  // one per chosen file; kept by every change of the panel
    std::filesystem::path url;
    std::shared_ptr<const RawTable> table;
    PortfolioImporter::Detection detection;
    ImportOptions options;
    GenericMapping mapping;
    std::shared_ptr<const ParsedFile> parsed;  // null before a parse is back and while the mapping fails
    std::optional<std::string> mappingError;
    std::string fileHash;    // SHA-256 of the file's bytes
    std::string reportDate;  // the file's modification day (local yyyy-mm-dd); may be empty
    // Found with the parse: its reading, the earlier imports of the same bytes, and whether the file,
    // undated, would lower stored amounts.
    std::string reading;
    std::optional<FileImports> earlier;
    bool lowersStored = false;
    std::vector<std::string> overlapMonths;  // months that another kind of report of the agency holds
    // The user's answer when the file would lower stored amounts; nothing until given.
    std::optional<UndatedAmounts> undated;

    std::string fileName() const { return url.filename().string(); }
  };

  PortfolioController(EventLoop& loop, WorkPool& pool);
  ~PortfolioController();
  PortfolioController(const PortfolioController&) = delete;
  PortfolioController& operator=(const PortfolioController&) = delete;

  // Called after every change of the state below.
  void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

  const std::shared_ptr<const Insights>& insights() const { return insights_; }
  // The currencies of `insights` in their order (Insights::currencies), worked out on the pool with them:
  // the GUI thread never goes through the sales for them.
  const std::vector<std::string>& currencies() const { return currencies_; }
  const std::optional<Pending>& pending() const { return pending_; }
  const std::optional<ImportSummary>& summary() const { return summary_; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& error() const { return error_; }
  bool busy() const { return busy_; }
  // True while the analyses are being rebuilt: what `insights` shows is not yet the database's.
  bool loading() const { return loading_; }
  bool isOpen() const { return store_ != nullptr; }
  // True while the parse of the pending report's current choices is not back.
  bool parsing() const { return parsing_; }
  // The pending report's import: none under way (`idle`), under way, asked to stop, or stopped with
  // nothing of it stored. Back to idle when the import ends otherwise or the report's choices change.
  enum class ImportState { idle, running, stopping, stopped };
  ImportState importState() const { return importState_; }
  // Import may be pressed: not busy, the current choices parsed to sales or portfolio rows, and an
  // undated file that would lower stored amounts has its answer.
  bool canImport() const;
  // When the pending file's bytes were imported before and are now read otherwise (another column
  // choice or agency): the question whether to replace that import. confirm() without `replace` then
  // does nothing.
  std::optional<std::string> replaceQuestion() const;

  // Opens the database once; a failure sets `error` and the next call tries again.
  void open(const AppFolders& folders);
  // Rebuilds the analyses in the background, with a new buyer-search list when one is given.
  void reload(std::optional<DemandList> demand = std::nullopt);
  // Adds the batch's photos and links the sales that now match one.
  void addBatch(std::vector<PhotoRecord> photos);

  // Reads and recognises the file and makes it the pending report.
  void choose(const std::filesystem::path& file);
  // Replaces the pending report's choices (options, mapping) and parses it again.
  void change(Pending pending);
  // Reads the pending report of an assumed layout through the user's column choice instead: a new
  // pending report (new id) with the guessed columns of the same header row and no agency name.
  void chooseColumns();
  void refreshPending();
  // Imports the pending report; with `replace`, in place of its file's earlier imports (one transaction).
  void confirm(bool replace = false);
  // Drops the pending report; a parse of it still running stops at its next row. While the report is
  // being imported it stops the import instead, which rolls all of it back, and keeps the report.
  void cancelPending();
  void dismissSummary();
  void clearError();

 private:
  void changed();
  void fail(const std::string& text);
  // The failure of work run while busy: no longer busy, and the failure shown.
  std::function<void(std::string)> busyFailed();
  // The analyses and their currencies, made together on the pool.
  struct Analyses {
    std::shared_ptr<const Insights> insights;
    std::vector<std::string> currencies;
  };
  void replaceInsights(Analyses next);
  // Runs `work` on the pool and `done` with its result on the loop, unless the controller is gone. Work
  // that stops on request (Cancelled) ends in `cancelled` when given, else in nothing.
  template <class Result>
  void background(std::function<Result()> work, std::function<void(Result)> done,
                  std::function<void(std::string)> failed, std::function<void()> cancelled = {});

  EventLoop& loop_;
  WorkPool& pool_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::function<void()> observer_;

  std::shared_ptr<PortfolioStore> store_;
  DemandList demand_;
  std::shared_ptr<const Insights> insights_;
  std::vector<std::string> currencies_;
  std::optional<Pending> pending_;
  std::optional<ImportSummary> summary_;
  std::string message_;
  std::optional<std::string> error_;
  bool busy_ = false;
  bool parsing_ = false;
  bool loading_ = false;
  ImportState importState_ = ImportState::idle;

  // Stopped when the pending report's parse is no longer wanted (cancelled, replaced, or the controller
  // gone) and, for an import under way, when the user cancels it or the controller goes: nothing waits
  // on them at quit. A new one for every import.
  std::stop_source parseStop_;
  std::stop_source importStop_;

  std::uint64_t reloadGeneration_ = 0;
  std::uint64_t parseGeneration_ = 0;
  std::uint64_t nextPendingID_ = 1;
};

}  // namespace tavimond::app
