#pragma once

// The application model: the one object that holds the batch of photo records and everything the
// desktop windows show about it, with the operations that change it. It lives on the GUI thread: every
// member is called there, and every change is announced there to the observers, after it took effect,
// naming the field and, for a write of one record, the record's id.
//
// Work that would hold the window (reading photo files, listing folders, sweeping stale files,
// encoding and writing the batch) runs on the WorkPool or the batch writer and reports back through the
// EventLoop. A result that arrives after the model is gone is dropped. The loop, the pool, the prompter and
// the log must outlive the model.
//
// The describe run is a state machine on the loop: one caption at a time on the engine thread, whose
// outcome comes back through the loop; records are looked up by id after every caption. Saving into
// photo files writes one file after the other on the pool, each outcome coming back through the loop.
//
// Every assignment to the batch restarts a one-shot 0.8 s timer whose firing saves the whole batch on
// the batch writer: the GUI thread only gathers the records' stored texts, copying the records that
// changed since their text was made; `persist()` saves at once and waits (the save at quit). After a
// launch or an add of many records, their texts are made ahead on the pool, a step per turn of the loop.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/model/batch_writer.hpp"
#include "app/model/event_loop.hpp"
#include "app/model/prompter.hpp"
#include "app/model/record_binding.hpp"
#include "app/model/sys_log.hpp"
#include "app/model/thread_work_pool.hpp"
#include "app/model/work_pool.hpp"
#include "core/app_support/app_folders.hpp"
#include "core/export/agency_csv.hpp"
#include "core/export/export_item.hpp"
#include "core/learning/demand_list.hpp"
#include "core/learning/keyword_memory.hpp"
#include "core/learning/learning_store.hpp"
#include "core/models/model_downloader.hpp"
#include "core/models/model_store.hpp"
#include "core/models/physical_memory.hpp"
#include "core/models/vision_model.hpp"
#include "core/places/place.hpp"
#include "core/places/place_finder.hpp"
#include "core/records/photo_record.hpp"
#include "core/settings/settings_store.hpp"
#include "core/uuid/uuid.hpp"
#include "engine/captioner/captioner.hpp"

namespace tavimond::app {

// The place index as adding needs it: the best place within maxKm of a position, or none. Called on
// pool threads, several at once.
class AppModel {
 public:
  // The progress of a model download as the model setup sheet shows it.
  struct DownloadState {
    std::optional<std::string> modelID;  // the model being downloaded, or whose download failed
    std::int64_t done = 0;               // bytes received
    std::int64_t total = 0;              // bytes expected
    std::optional<std::string> error;    // the last download failure
    // done / total, or 0 when total is not positive.
    double fraction() const { return total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0; }
    bool operator==(const DownloadState&) const = default;
  };

  enum class Field {
    photos,
    selection,
    running,
    progressText,
    lastError,
    showModelSetup,
    showExport,
    showUpload,
    download,
    similar,
    memory,
    demand,
    settings,
    models,        // the model store changed: what is installed, sizes on disk
    savingPhotos,  // a save into photo files started or ended
  };
  // What changed. `record` is set when one record of the batch was written in place (a keystroke in
  // the editor): only that row needs repainting.
  struct Change {
    Field field;
    std::optional<Uuid> record;
  };
  using Observer = std::function<void(const Change&)>;
  using ObserverId = std::uint64_t;

  using WallClock = std::function<std::chrono::system_clock::time_point()>;
  // Downloads one model into the store, reporting progress from its own thread; throws on failure,
  // Cancelled when stopped.
  using DownloadModel = std::function<void(const VisionModel& model,
                                           const ModelDownloader::Progress& progress, std::stop_token)>;

  struct Dependencies {
    AppFolders folders;      // the application-support folder: batch.json, Models, the learning files
    SettingsStore settings;  // the six settings are read from it at each read and written at once
    EventLoop& loop;
    WorkPool& pool;
    Prompter& prompter;
    SysLog& sysLog;
    const PlaceFinder* places = nullptr;     // the place index; must not be null
    std::shared_ptr<VisionRuntime> runtime;  // the captioning engine's runtime; must not be null
    std::uint64_t physicalMemory = tavimond::physicalMemory();  // bytes; picks the default model
    WallClock wallClock = {};  // empty: the system clock; names a batch file moved aside
    // Where captions run, one at a time; null: a thread of the model's own.
    WorkPool* engine = nullptr;
    // Where the checks and the learning scans run, one item at a time; null: a thread of the model's
    // own at a lower priority (nice 10).
    WorkPool* background = nullptr;
    // Where model downloads run; null: a thread of the model's own.
    WorkPool* downloads = nullptr;
    // Brings a model into the store; empty: the ModelDownloader over the store and `hubAddress`.
    DownloadModel downloadModel = {};
    std::string hubAddress = ModelDownloader::hubAddress;
  };

  // How saveSelectedOrAll() saves ("saveMode"); any other stored text counts as ask.
  enum class SaveMode { ask, inPlace, copies };

  using AddCompletion = std::function<void(std::vector<Uuid> added)>;

  // The largest distance at which a photo's GPS position gets a place.
  static constexpr double kPlaceRadiusKm = 50;
  // The quiet time after the last change of the batch before it is saved.
  static constexpr std::chrono::milliseconds kSaveDelay{800};
  // Files read per step of adding; each step is one append on the GUI thread.
  static constexpr std::size_t kAddStep = 64;
  // Records whose stored text is made ahead of the save per turn of the loop, from a batch of at least
  // as many records.
  static constexpr std::size_t kWarmStep = 256;
  // Feature prints closer than this make two photos near-duplicates.
  static constexpr float kSimilarThreshold = 0.6f;
  // The fewest keywords a photo must carry for its keywords to be learned from a folder.
  static constexpr std::size_t kLearnFromKeywords = 5;
  // The niceness of the background thread of checks and learning scans.
  static constexpr int kBackgroundNiceness = 10;

  // Loads the keyword memory, the buyer searches and the saved batch. Records whose file is gone are
  // dropped, unless they hold described or edited words that exist nowhere else; an unreadable batch
  // file is moved aside as batch.unreadable-<seconds since 1970>.json, never over an earlier one. The
  // check pass is posted to the loop; the sweep of stale temporary files goes to the pool.
  explicit AppModel(Dependencies dependencies);
  ~AppModel();
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  // --- State -----------------------------------------------------------------------------------------
  const AppFolders& folders() const { return folders_; }
  const ModelStore& store() const { return store_; }
  const LearningStore& learning() const { return learning_; }
  const std::shared_ptr<Captioner>& captioner() const { return captioner_; }
  // The panels and alerts of the model and of the sheets over it.
  Prompter& prompter() const { return prompter_; }
  // This computer's memory in bytes, as the recommended model is picked from it.
  std::uint64_t physicalMemory() const { return physicalMemory_; }
  const KeywordMemory& memory() const { return memory_; }
  const DemandList& demand() const { return demand_; }
  const PlaceFinder& places() const { return places_; }
  const std::vector<PhotoRecord>& photos() const { return photos_; }
  const std::unordered_set<Uuid>& selection() const { return selection_; }
  // The record from which the photo list extends the selection (Shift+click, Shift+arrow). A selection
  // that still holds it keeps it, so a selection extended step by step never moves it; one that leaves
  // it out (the first photo of an add, a near-duplicate picked in the editor, a click on another row)
  // moves it to its first record in batch order. None while nothing is selected.
  const std::optional<Uuid>& selectionAnchor() const { return selectionAnchor_; }
  void setSelection(std::unordered_set<Uuid> ids);
  bool running() const { return running_; }
  // Empty only from launch until the first status line.
  const std::string& progressText() const { return progressText_; }
  // At most one message for the main window's alert.
  const std::optional<std::string>& lastError() const { return lastError_; }
  void setLastError(std::optional<std::string> message);
  bool showModelSetup() const { return showModelSetup_; }
  void setShowModelSetup(bool show) { setFlag(showModelSetup_, show, Field::showModelSetup); }
  bool showExport() const { return showExport_; }
  void setShowExport(bool show) { setFlag(showExport_, show, Field::showExport); }
  bool showUpload() const { return showUpload_; }
  void setShowUpload(bool show) { setFlag(showUpload_, show, Field::showUpload); }
  // Shows the upload sheet for the selection, else the batch. When some of those photos have words not
  // saved into their files, asks once first: "Save and Upload" saves them through `saveSelectedOrAll`
  // (its own question and errors) and shows the sheet once the save has ended, with the files it
  // wrote (the copies, when it wrote copies) and without those it could not write; "Upload As They Are"
  // shows it at once; Cancel shows nothing.
  void requestUpload();
  // The files the next upload sheet sends when `requestUpload` chose them; nothing: the selection's,
  // else the batch's. Taking them clears them.
  std::optional<std::vector<std::filesystem::path>> takeUploadFiles() {
    return std::exchange(uploadFiles_, {});
  }
  const DownloadState& download() const { return download_; }
  // Each grouped record's id maps to the ids of the other members of its near-duplicate group.
  const std::unordered_map<Uuid, std::vector<Uuid>>& similar() const { return similar_; }

  // --- Settings: read at each call, written at once --------------------------------------------------
  // "modelID"; default: the model recommended for this computer's memory.
  std::string modelID() const;
  void setModelID(std::string_view id);
  bool dropGeneric() const;  // "dropGeneric", default true
  void setDropGeneric(bool value);
  bool rankKeywords() const;  // "rankKeywords", default true
  void setRankKeywords(bool value);
  std::string saveModeRaw() const;  // "saveMode", default "ask"
  void setSaveModeRaw(std::string_view value);
  std::string defaultShutterstockRaw() const;  // "defaultShutterstock", default empty
  void setDefaultShutterstockRaw(std::string_view value);
  std::string defaultDreamstimeRaw() const;  // "defaultDreamstime", default empty
  void setDefaultDreamstimeRaw(std::string_view value);

  // "exportAgencies", default "adobe,shutterstock,vecteezy,dreamstime": the export sheet's agencies.
  std::string exportAgenciesRaw() const;
  void setExportAgenciesRaw(std::string_view value);

  SaveMode saveMode() const;
  // "defaultShutterstock" split at "|", empty pieces dropped; written joined with "|".
  std::vector<std::string> defaultShutterstock() const;
  void setDefaultShutterstock(const std::vector<std::string>& names);
  // "defaultDreamstime" split at ",", pieces that are not decimal integers dropped; written joined
  // with ",".
  std::vector<std::int64_t> defaultDreamstime() const;
  void setDefaultDreamstime(const std::vector<std::int64_t>& ids);

  // The catalog entry of modelID(), else the standard model; whether the store holds it complete.
  VisionModel model() const;
  bool modelInstalled() const;

  // --- Selection -------------------------------------------------------------------------------------
  // The selected records in batch order.
  std::vector<PhotoRecord> selected() const;
  // The one selected record, when exactly one id is selected and it names a record.
  std::optional<PhotoRecord> focused() const;
  // The position of the first record with the id.
  std::optional<std::size_t> index(const Uuid& id) const;

  // --- Editing the batch -----------------------------------------------------------------------------
  // Adds photo files and the photo files directly inside folders, in the given order, skipping files
  // already in the batch or in an add still under way; a file given twice in one call becomes two
  // records. Metadata and places are read on the pool; the records are appended in batch order in
  // steps. At the end the first new record becomes the selection, the check pass starts, files that
  // could not be read are reported in lastError, and `done` gets the new ids in batch order. Adds run
  // one after the other in the order of the calls.
  void add(std::vector<std::filesystem::path> paths, AddCompletion done = {});
  // Shows the Add panel and adds what the user chose.
  void addPanel();
  // True while an add is under way.
  bool adding() const { return !adds_.empty(); }

  // Removes the records with these ids, keeping the order of the others, and unselects them.
  void remove(const std::unordered_set<Uuid>& ids);
  // Empties the batch and the selection and drops the adds under way; similar, progressText and
  // lastError stay.
  void clearBatch();
  // Clear Batch as the user asks for it: when some photo has words not saved into its file, asks first
  // (unsavedWordsText; Cancel, Escape or closing the question keeps the batch), else clears at once.
  void requestClearBatch();
  // "1 photo has a title or keywords that are not saved into its file." and its plural.
  static std::string unsavedWordsText(std::size_t photos);

  // The editor's two-way binding to one record; none when no record has the id.
  std::optional<RecordBinding> binding(const Uuid& id);
  // Appends each word a record lacks (letter case ignored) to the records with these ids. A record
  // that gained a word becomes edited, a new one too: Save writes it, and a describe run still captions
  // it, keeping these keywords first.
  void addKeywords(const std::vector<std::string>& words, const std::unordered_set<Uuid>& ids);

  // --- Describing ------------------------------------------------------------------------------------
  // Starts a run over the listed records, or over those awaiting a caption when `ids` is absent (new,
  // failed, and edited ones with keywords only); with `force` false, edited records with the user's
  // title or description and saved records are skipped. The user's keywords stay first, ahead of the
  // model's: all of a record awaiting its caption, those added since the last caption of one the model
  // described before (its earlier caption's own keywords are replaced). Nothing when a run is active;
  // the model setup sheet when the model is not installed. Returns at once: the run goes on through
  // the loop.
  void describe(std::optional<std::vector<Uuid>> ids, bool force);
  // Adds the files as `add` does, then describes the new records; while a run is active they wait, and
  // the status line says so. Nothing more when nothing was added.
  void addAndDescribe(std::vector<std::filesystem::path> paths);
  // Ends the run after the photo in progress, which is still stored.
  void stop();
  bool stopRequested() const { return stopRequested_; }
  // Orders the record's keywords by buyer searches and the user's habits; a record whose order changed
  // becomes edited, unless it is new.
  void rerank(const Uuid& id);
  // Cancels the run, cutting the photo in progress short, and calls `ended` once the run has ended;
  // at once when no run is under way.
  void endRunForQuit(std::function<void()> ended);
  // True while a describe run or a save into photo files is under way: quitting waits for either.
  bool busy() const { return running_ || photoSave_ != nullptr; }
  // What quitting waits for: cancels the run as endRunForQuit() does, lets a save into photo files
  // write its remaining files, and calls `ended` once both have ended; at once when neither runs.
  void endWorkForQuit(std::function<void()> ended);

  // --- Writing into photo files and export rows ----------------------------------------------------
  // Saves the described and edited records of the selection, else of the batch, as the save mode
  // says, asking through the prompter when it says ask.
  void saveSelectedOrAll();
  // Writes the records' title, description and keywords into their files, or into copies in
  // `copiesTo`. The files are written on the pool one after the other, "Saving N of M…" in
  // progressText meanwhile; a file written in place makes its record saved (unless its words changed
  // during the write) and its keywords learned. The count goes to progressText, the problems to
  // lastError. Nothing while a save is under way.
  void save(std::vector<Uuid> ids, std::optional<std::filesystem::path> copiesTo);
  bool savingPhotos() const { return photoSave_ != nullptr; }
  // Where a save into photo files is: the file it writes now (from 1) of how many.
  struct PhotoSaveProgress {
    std::size_t current = 0;
    std::size_t total = 0;
  };
  // While a save into photo files is under way.
  std::optional<PhotoSaveProgress> photoSaveProgress() const;
  // "Saving N of M…", the status line of a save into photo files.
  static std::string savingText(const PhotoSaveProgress& progress);
  // The file each record of a save got (its own path, or its copy); records it could not write are
  // left out.
  using SavedFiles = std::map<Uuid, std::filesystem::path>;
  // Calls `ended` with what the save under way wrote once it has ended; at once, with nothing, when none is.
  void whenPhotosSaved(std::function<void(const SavedFiles& written)> ended);
  // The folder panel for copies; `chosen` gets the folder, nothing happens when the user cancels.
  void chooseCopiesFolder(const std::function<void(const std::filesystem::path&)>& chosen);
  // One export row per record of the selection, else of the batch, in batch order.
  std::vector<ExportItem> exportItems() const;
  // Writes one CSV file per agency into `folder`, each replaced atomically; returns their paths in
  // order. The first failure throws (std::system_error) and ends the writing; files written before it
  // stay.
  std::vector<std::filesystem::path> writeCSVs(const std::vector<AgencyCSV>& agencies,
                                               const std::filesystem::path& folder) const;

  // --- Checks, near-duplicates, learning and buyer searches ---------------------------------------
  // Starts the check pass unless one runs: the records without a report are checked one after the
  // other in batch order on the background thread, records added meanwhile included; a photo that
  // cannot be checked gets the unchecked report. Records whose report is the unchecked one are checked
  // again once after the model is made. The near-duplicate map is recomputed at the end.
  void runChecks();
  bool checking() const { return checking_; }
  // Recomputes the near-duplicate map from the records' feature prints.
  void refreshSimilar();
  // The folder panel for learning; learns from the chosen folders.
  void learnFromFolderPanel();
  // Reads the keywords of the photos directly inside the folders on the background thread and learns
  // every list of at least kLearnFromKeywords keywords; `done` is called once the memory has them.
  void learnFromFolders(std::vector<std::filesystem::path> folders, std::function<void()> done = {});
  // The file panel for a buyer-search list; imports the chosen file.
  void importDemandPanel();
  // Replaces the buyer searches with the list in the file (UTF-8, else Latin-1). An unreadable file
  // or one without terms sets lastError and keeps the old list.
  void importDemand(const std::filesystem::path& file);
  // Empties the keyword memory and deletes memory.json. When the file cannot be deleted the empty
  // memory is saved over it, so it does not come back at the next start; when that fails too,
  // lastError says so.
  void forgetMemory();
  // As forgetMemory(), for the buyer searches and demand.json.
  void forgetDemand();

  // --- Models ----------------------------------------------------------------------------------------
  // Downloads the model on the download thread unless a download runs; success makes it the chosen
  // model. Progress reaches `download` through the loop, one pending report at a time.
  void startDownload(const VisionModel& model);
  // Stops the download, if any, and empties `download`.
  void cancelDownload();
  bool downloading() const { return downloadJob_ != nullptr; }
  // Removes the model's folder unless a describe run is active; a download of that model is stopped
  // first and the folder removed once it has ended.
  void deleteModel(const VisionModel& model);

  // --- Saving ----------------------------------------------------------------------------------------
  // Writes the batch file now and returns when it is written (after any write under way). A failure
  // goes to the system log, and to lastError when the save before it succeeded.
  void persist();
  // Returns once the batch writer has nothing in hand; its report is then waiting in the loop.
  void waitForSaves() { writer_.waitIdle(); }

  // --- Observers -------------------------------------------------------------------------------------
  ObserverId observe(Observer observer);
  void unobserve(ObserverId id);

 private:
  friend class RecordBinding;
  struct AddJob;
  struct DescribeRun;
  struct CaptionOutcome;
  struct PhotoSave;
  struct PhotoWritten;
  struct DownloadJob;
  struct SaveJob;
  struct SaveJobPiece;
  struct SaveResult;
  // The stored text of a record as of its version; the version grows with every write of the record.
  struct Fragment {
    std::uint64_t version = 0;
    std::shared_ptr<const std::string> json;  // none until the writer has encoded this version
  };

  void notify(Field field, std::optional<Uuid> record = std::nullopt);
  void setFlag(bool& flag, bool value, Field field);
  // Replaces the batch with records it held (fewer, or loaded): what each record holds must not change
  // here, or its kept text goes stale (replaceRecord() changes a record).
  void setPhotos(std::vector<PhotoRecord> photos);
  // Appends to the batch: a change of `photos` like any other.
  void appendPhotos(std::vector<PhotoRecord> records);
  // Replaces the record at `position` (a write through the binding): notified with its id. The one way
  // to change what a record holds: the batch writer keeps the stored text of every other record.
  void replaceRecord(std::size_t position, PhotoRecord record);
  void writeSetting(std::string_view key, const std::function<void(SettingsStore&)>& write);
  void setProgressText(std::string text);
  void setRunning(bool running);
  std::shared_ptr<bool> life() const { return life_; }

  // Creation.
  void loadBatch();
  void moveUnreadableBatchAside();

  // Adding.
  void startAdd(const std::shared_ptr<AddJob>& job);
  void expanded(const std::shared_ptr<AddJob>& job, std::vector<std::filesystem::path> files);
  void arrived(const std::shared_ptr<AddJob>& job, std::size_t step,
               std::vector<std::optional<PhotoRecord>> read);
  void appendNext(const std::shared_ptr<AddJob>& job);
  void finishAdd(const std::shared_ptr<AddJob>& job);
  void finishDroppedAdds(const std::deque<std::shared_ptr<AddJob>>& dropped);

  // Describing.
  void describeNext(const std::shared_ptr<DescribeRun>& run);
  void captionInBackground(const std::shared_ptr<DescribeRun>& run, const PhotoRecord& record);
  void captioned(const std::shared_ptr<DescribeRun>& run, CaptionOutcome outcome);
  void storeSuggestion(const std::shared_ptr<DescribeRun>& run, Suggestion suggestion);
  void storeFailure(const std::shared_ptr<DescribeRun>& run, const std::string& message);
  void endRun(const std::shared_ptr<DescribeRun>& run);
  // Cancels the run; forgets it when it has ended.
  void cancelRun();

  // Writing into photo files.
  void askAndSave(std::vector<Uuid> ids);
  void saveNextPhoto(const std::shared_ptr<PhotoSave>& job);
  void photoWritten(const std::shared_ptr<PhotoSave>& job, PhotoWritten written);
  void finishPhotoSave(const std::shared_ptr<PhotoSave>& job);

  // Saving.
  // Encodes the records that have no stored text on the pool, kWarmStep per turn of the loop, after a
  // launch or an add has brought many: the save's snapshot then copies almost nothing.
  void warmTexts();
  void warmNext();
  void keepTexts(const std::vector<SaveJobPiece>& encoded);
  void scheduleSave();
  void saveFromTimer();
  SaveJob saveJob();
  // Encodes the missing texts and writes the whole batch, on any thread; never throws.
  static SaveResult runSaveJob(SaveJob& job);
  void finishSave(const SaveResult& result);

  // Checking, learning and downloading.
  void checkNext();
  void checked(const Uuid& id, std::optional<CheckReport> report);
  void learned(const std::vector<std::vector<std::string>>& lists);
  void downloadEnded(const std::shared_ptr<DownloadJob>& job, std::exception_ptr failure);
  void applyProgress(const std::shared_ptr<DownloadJob>& job);
  void removeModel(const VisionModel& model);
  // Asks the download, if any, to stop; tells no observer (the model is going).
  void stopDownloadQuietly();

  const AppFolders folders_;
  const SettingsStore settings_;
  EventLoop& loop_;
  WorkPool& pool_;
  Prompter& prompter_;
  SysLog& sysLog_;
  const PlaceFinder& places_;
  const std::uint64_t physicalMemory_;
  const WallClock wallClock_;
  const ModelStore store_;
  const LearningStore learning_;
  const std::shared_ptr<Captioner> captioner_;
  const std::unique_ptr<ThreadWorkPool> ownEngine_;  // when no engine thread was given
  WorkPool& engine_;
  const std::unique_ptr<ThreadWorkPool> ownBackground_;
  WorkPool& background_;
  const std::unique_ptr<ThreadWorkPool> ownDownloads_;
  WorkPool& downloads_;
  const DownloadModel downloadModel_;

  KeywordMemory memory_;
  DemandList demand_;
  std::vector<PhotoRecord> photos_;
  std::unordered_set<Uuid> selection_;
  std::optional<Uuid> selectionAnchor_;
  bool running_ = false;
  std::string progressText_;
  std::optional<std::string> lastError_;
  bool showModelSetup_ = false;
  bool showExport_ = false;
  bool showUpload_ = false;
  DownloadState download_;
  std::unordered_map<Uuid, std::vector<Uuid>> similar_;

  std::deque<std::shared_ptr<AddJob>> adds_;  // the first one runs
  // The last run started; kept after it ended until the next run or a clearing of the batch.
  std::shared_ptr<DescribeRun> run_;
  bool stopRequested_ = false;
  std::shared_ptr<PhotoSave> photoSave_;  // the save into photo files that is stepping
  std::optional<std::vector<std::filesystem::path>> uploadFiles_;
  bool checking_ = false;
  std::unordered_set<Uuid> recheck_;          // records whose check failed in an earlier run of the program
  std::shared_ptr<DownloadJob> downloadJob_;  // the download that runs, if any
  // Raised at every start and cancel: reports of an older download change nothing.
  std::uint64_t downloadGeneration_ = 0;
  std::stop_source stopping_;  // asked when the model goes: background scans end early
  std::optional<EventLoop::TimerId> saveTimer_;
  // The stored texts of the records, by id, so that a save encodes only what changed. Every change of
  // a record's content goes through replaceRecord(), which starts a new version.
  std::unordered_map<Uuid, Fragment> fragments_;
  std::uint64_t lastVersion_ = 0;
  bool saveFailing_ = false;  // the last save failed
  bool warming_ = false;      // texts are being made ahead of the save
  // Set when an unreadable batch file could not be moved aside: saving would overwrite it.
  std::optional<std::string> saveBlocked_;

  std::map<ObserverId, Observer> observers_;
  ObserverId nextObserver_ = 1;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);  // watched weakly by posted work
  // Last member: destroyed first, so a write in hand finishes while the rest of the model still exists.
  BatchWriter writer_;
};

}  // namespace tavimond::app
