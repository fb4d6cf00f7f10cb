/*
 * Builds the application model and carries out its basic operations: loading the batch, settings,
 * selection and editing. Changes to the records pass through setPhotos(), appendPhotos() or
 * replaceRecord(), which store the change, tell the observers and schedule a save, in that order.
 * Observers run inside these calls and may change the model themselves, so code that goes on
 * afterwards looks records up again by id instead of keeping positions. Settings are not cached in
 * members: each getter asks the store and supplies the default.
 */
#include "app/model/app_model.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "core/base/log.hpp"
#include "core/fs/move_aside.hpp"
#include "core/fs/private_entries.hpp"
#include "core/fs/temporary_file.hpp"
#include "core/records/batch_file.hpp"
#include "core/text/text.hpp"

namespace tavimond::app {
namespace {

// Whether nothing at all exists at the path. A path the system cannot look at (an unmounted disk that
// denies access, say) is not known to be gone.
bool isGone(const std::string& path) {
  // A missing file is reported as not_found, while other failures give a different type and so
  // count as not gone. The link itself is examined: a symbolic link whose target is missing still
  // exists.
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return status.type() == std::filesystem::file_type::not_found;
}

// Records whose words exist nowhere but in the batch: dropping them would lose the user's work.
bool holdsUnsavedWords(const PhotoRecord& record) {
  return record.status == PhotoRecord::Status::described || record.status == PhotoRecord::Status::edited;
}

// The batch, the learning files, the settings, the upload queue and its log, the portfolio (earnings)
// with the journal files SQLite keeps beside it, and the models hold unpublished words, the user's
// habits and business: an earlier version left them, and their folders, readable by everyone (0644 in
// 0755). They become the user's alone at start, the portfolio before its window first opens it; their
// writes keep them so.
void restrictStateToUser(const AppFolders& folders, const LearningStore& learning,
                         const std::filesystem::path& settings) {
  // SQLite appends its suffixes to the whole file name, so they are added to the string and do not
  // replace an extension.
  const std::string portfolio = folders.portfolio().string();
  for (const std::filesystem::path& entry :
       {folders.support(), folders.batch(), learning.memoryPath(), learning.demandPath(),
        settings.parent_path(), settings, folders.uploads(), folders.uploadLog(), folders.models(),
        folders.portfolio(), std::filesystem::path(portfolio + "-wal"),
        std::filesystem::path(portfolio + "-shm"), std::filesystem::path(portfolio + "-journal")}) {
    // Caught per entry, so that one that cannot be changed neither keeps the others from being
    // restricted nor stops the launch.
    try {
      fs::restrictToUser(entry);
    } catch (const std::system_error& error) {
      log::warning("batch", std::string("could not make private: ") + error.what());
    }
  }
}

}  // namespace

// Members are built in the order the class declares them, and several need an earlier one: store_
// and learning_ read folders_, captioner_ and the default downloader take store_, and engine_,
// background_ and downloads_ bind to the pool made just before them when none was given. Changing
// the order of the declarations can make one of them use a member that does not exist yet.
AppModel::AppModel(Dependencies dependencies)
    : folders_(std::move(dependencies.folders)),
      settings_(std::move(dependencies.settings)),
      loop_(dependencies.loop),
      pool_(dependencies.pool),
      prompter_(dependencies.prompter),
      sysLog_(dependencies.sysLog),
      places_(*dependencies.places),
      physicalMemory_(dependencies.physicalMemory),
      wallClock_(dependencies.wallClock ? std::move(dependencies.wallClock)
                                        : WallClock([] { return std::chrono::system_clock::now(); })),
      store_(folders_.models()),
      learning_(folders_.support()),
      captioner_(Captioner::create(store_, std::move(dependencies.runtime))),
      ownEngine_(dependencies.engine ? nullptr : std::make_unique<ThreadWorkPool>(1)),
      engine_(dependencies.engine ? *dependencies.engine : *ownEngine_),
      ownBackground_(dependencies.background ? nullptr
                                             : std::make_unique<ThreadWorkPool>(1, kBackgroundNiceness)),
      background_(dependencies.background ? *dependencies.background : *ownBackground_),
      ownDownloads_(dependencies.downloads ? nullptr : std::make_unique<ThreadWorkPool>(1)),
      downloads_(dependencies.downloads ? *dependencies.downloads : *ownDownloads_),
      downloadModel_(
          dependencies.downloadModel
              ? std::move(dependencies.downloadModel)
              : DownloadModel([downloader = ModelDownloader(store_, dependencies.hubAddress)](
                                  const VisionModel& model, const ModelDownloader::Progress& progress,
                                  std::stop_token stop) { downloader.download(model, progress, stop); })) {
  // Runs before the learning files and the batch are read below.
  restrictStateToUser(folders_, learning_, settings_.path());
  memory_ = learning_.loadMemory();
  demand_ = learning_.loadDemand();
  loadBatch();
}

AppModel::~AppModel() {
  // A timer left in the loop would fire into a destroyed model. The save it stood for is not made
  // here; persist() is the save at quit.
  if (saveTimer_) loop_.cancel(*saveTimer_);
  // The threads below are joined as the members go: what runs on them ends early.
  cancelRun();
  stopping_.request_stop();
  stopDownloadQuietly();
}

void AppModel::loadBatch() {
  std::optional<BatchFile> batch = BatchFile::load(folders_.batch());
  if (!batch) {
    std::error_code ec;
    // No batch has two causes: no file, the normal first start, or one that could not be read.
    // Only the second has something at the path to move aside.
    if (std::filesystem::exists(std::filesystem::symlink_status(folders_.batch(), ec)))
      moveUnreadableBatchAside();
    return;
  }
  std::vector<PhotoRecord> kept;
  kept.reserve(batch->photos.size());
  for (auto& record : batch->photos) {
    // The status is tested first, so the disk is asked only about records that may be dropped.
    if (!holdsUnsavedWords(record) && isGone(record.path)) continue;
    // A check that failed in an earlier run may succeed now (a disk that was away, say).
    if (record.checks && record.checks->isUnchecked()) recheck_.insert(record.id);
    kept.push_back(std::move(record));
  }
  setPhotos(std::move(kept));
  warmTexts();

  std::weak_ptr<bool> alive = life_;
  // Posted, so that it runs after the constructor has returned. The weak pointer is tested before
  // anything of the model is touched, because the loop may get to this after the model is gone.
  loop_.post([this, alive] {
    if (alive.expired()) return;
    runChecks();
    refreshSimilar();
  });

  // A set, so that a folder is swept once however many of the batch's photos lie in it. The task
  // owns the set and uses nothing of the model, so it needs no test of whether the model still
  // lives.
  std::set<std::filesystem::path> folders;
  for (const auto& record : photos_) folders.insert(std::filesystem::path(record.path).parent_path());
  pool_.run([folders = std::move(folders)] {
    for (const auto& folder : folders) fs::sweepStaleTemporaries(folder);
  });
}

void AppModel::moveUnreadableBatchAside() {
  const std::filesystem::path file = folders_.batch();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(wallClock_().time_since_epoch()).count();
  // For batch.json at second 1000 the first name tried is batch.unreadable-1000.json, the second
  // batch.unreadable-1000-2.json.
  const std::string stem = file.stem().string() + ".unreadable-" + std::to_string(seconds);
  std::error_code ec;
  const auto aside = fs::moveAside(
      file,
      [&](int attempt) {
        return file.parent_path() / (stem + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + ".json");
      },
      ec);
  if (aside) return;
  // Saving now would replace the only copy of the user's batch with an empty one.
  saveBlocked_ = "Tavimond could not save the batch: the unreadable batch file " + file.string() +
                 " could not be moved aside (" + ec.message() + ").";
  log::warning("batch", *saveBlocked_);
}

// --- State -------------------------------------------------------------------------------------------

void AppModel::notify(Field field, std::optional<Uuid> record) {
  const Change change{field, record};
  // A copy: an observer may add or remove observers.
  const auto observers = observers_;
  // Walks the copy but asks the live map before each call: an observer removed by an earlier one
  // in this round is not called any more, and one added during the round hears only of later
  // changes.
  for (const auto& [id, observer] : observers) {
    if (observers_.contains(id)) observer(change);
  }
}

AppModel::ObserverId AppModel::observe(Observer observer) {
  // Ids only count up and are not given out again, so an old id passed to unobserve() cannot
  // remove someone else's observer.
  const ObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void AppModel::unobserve(ObserverId id) { observers_.erase(id); }

// Tells the observers even when the value stays the same.
void AppModel::setFlag(bool& flag, bool value, Field field) {
  flag = value;
  notify(field);
}

void AppModel::setSelection(std::unordered_set<Uuid> ids) {
  selection_ = std::move(ids);
  // With photos A, B, C and the anchor on A, selecting B and C moves the anchor to B; selecting A
  // and C leaves it on A. The search walks the batch because the set of ids has no order. When no
  // selected id is in the batch, the anchor stays empty.
  if (!selectionAnchor_ || !selection_.contains(*selectionAnchor_)) {
    selectionAnchor_.reset();
    const auto first = std::find_if(photos_.begin(), photos_.end(), [this](const PhotoRecord& record) {
      return selection_.contains(record.id);
    });
    if (first != photos_.end()) selectionAnchor_ = first->id;
  }
  notify(Field::selection);
}

void AppModel::setProgressText(std::string text) {
  progressText_ = std::move(text);
  notify(Field::progressText);
}

void AppModel::setRunning(bool running) {
  running_ = running;
  notify(Field::running);
}

void AppModel::setLastError(std::optional<std::string> message) {
  lastError_ = std::move(message);
  notify(Field::lastError);
}

void AppModel::setPhotos(std::vector<PhotoRecord> photos) {
  photos_ = std::move(photos);
  notify(Field::photos);
  scheduleSave();
}

void AppModel::appendPhotos(std::vector<PhotoRecord> records) {
  // Moves the records out of the argument, which holds only emptied ones afterwards.
  photos_.insert(photos_.end(), std::make_move_iterator(records.begin()),
                 std::make_move_iterator(records.end()));
  notify(Field::photos);
  scheduleSave();
  warmTexts();
}

void AppModel::replaceRecord(std::size_t position, PhotoRecord record) {
  // Copied first, because the record is moved away before the id is used for the last time.
  const Uuid id = record.id;
  // Drops the stored text, so that the next save encodes this record again. The counter is shared
  // by all records and only grows, so a text made from older content can be told from the current
  // one by its version.
  fragments_[id] = Fragment{++lastVersion_, nullptr};
  photos_[position] = std::move(record);
  notify(Field::photos, id);
  scheduleSave();
}

// --- Settings ----------------------------------------------------------------------------------------

void AppModel::writeSetting(std::string_view key, const std::function<void(SettingsStore&)>& write) {
  // settings_ is const, so the write goes through a copy of the store.
  SettingsStore store = settings_;
  try {
    write(store);
  } catch (const std::exception& e) {
    log::warning("settings", "could not store " + std::string(key) + ": " + e.what());
    setLastError("Tavimond could not save your settings. Check that your home folder is writable.");
    // A failed write reports lastError and leaves out the settings change, as there is no new
    // value to show.
    return;
  }
  notify(Field::settings);
}

// Returns the stored text as it is, even when the catalog has no such model; model() deals with
// that case.
std::string AppModel::modelID() const {
  return settings_.text("modelID").value_or(VisionModel::recommended(physicalMemory_).id);
}
void AppModel::setModelID(std::string_view id) {
  writeSetting("modelID", [&](SettingsStore& s) { s.set("modelID", id); });
}
bool AppModel::dropGeneric() const { return settings_.boolean("dropGeneric").value_or(true); }
void AppModel::setDropGeneric(bool value) {
  writeSetting("dropGeneric", [&](SettingsStore& s) { s.set("dropGeneric", value); });
}
bool AppModel::rankKeywords() const { return settings_.boolean("rankKeywords").value_or(true); }
void AppModel::setRankKeywords(bool value) {
  writeSetting("rankKeywords", [&](SettingsStore& s) { s.set("rankKeywords", value); });
}
std::string AppModel::saveModeRaw() const { return settings_.text("saveMode").value_or("ask"); }
void AppModel::setSaveModeRaw(std::string_view value) {
  writeSetting("saveMode", [&](SettingsStore& s) { s.set("saveMode", value); });
}
std::string AppModel::defaultShutterstockRaw() const {
  return settings_.text("defaultShutterstock").value_or("");
}
void AppModel::setDefaultShutterstockRaw(std::string_view value) {
  writeSetting("defaultShutterstock", [&](SettingsStore& s) { s.set("defaultShutterstock", value); });
}
std::string AppModel::defaultDreamstimeRaw() const {
  return settings_.text("defaultDreamstime").value_or("");
}
void AppModel::setDefaultDreamstimeRaw(std::string_view value) {
  writeSetting("defaultDreamstime", [&](SettingsStore& s) { s.set("defaultDreamstime", value); });
}
std::string AppModel::exportAgenciesRaw() const {
  return settings_.text("exportAgencies").value_or("adobe,shutterstock,vecteezy,dreamstime");
}
void AppModel::setExportAgenciesRaw(std::string_view value) {
  writeSetting("exportAgencies", [&](SettingsStore& s) { s.set("exportAgencies", value); });
}

// Two different fallbacks meet here: without a setting, modelID() already gives the recommended
// model, while a stored id the catalog does not know gives the standard one.
VisionModel AppModel::model() const {
  return VisionModel::named(modelID()).value_or(VisionModel::standard());
}
bool AppModel::modelInstalled() const { return store_.isInstalled(model()); }

// --- Selection ---------------------------------------------------------------------------------------

std::vector<PhotoRecord> AppModel::selected() const {
  std::vector<PhotoRecord> records;
  // Walking the batch instead of the set gives the batch's order and passes over selected ids that
  // no longer have a record. The results are copies: changing them does not change the batch.
  for (const auto& record : photos_) {
    if (selection_.contains(record.id)) records.push_back(record);
  }
  return records;
}

std::optional<PhotoRecord> AppModel::focused() const {
  // Also guards the dereference of begin() below, which an empty selection would make invalid.
  if (selection_.size() != 1) return std::nullopt;
  const auto position = index(*selection_.begin());
  if (!position) return std::nullopt;
  return photos_[*position];
}

// Searches from the front each time. The position holds only until the batch changes next, so look
// it up again after any call that notifies.
std::optional<std::size_t> AppModel::index(const Uuid& id) const {
  const auto it =
      std::find_if(photos_.begin(), photos_.end(), [&](const PhotoRecord& r) { return r.id == id; });
  if (it == photos_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - photos_.begin());
}

// --- Editing -----------------------------------------------------------------------------------------

void AppModel::remove(const std::unordered_set<Uuid>& ids) {
  std::vector<PhotoRecord> kept;
  kept.reserve(photos_.size());
  for (const auto& record : photos_) {
    if (!ids.contains(record.id)) kept.push_back(record);
  }
  // The records go first and the selection follows, so observers of this first change can still
  // see removed ids in the selection; selected() and focused() ignore those.
  setPhotos(std::move(kept));
  std::unordered_set<Uuid> selection = selection_;
  for (const auto& id : ids) selection.erase(id);
  setSelection(std::move(selection));
  // Groups may have lost members, so the near-duplicate map is made anew.
  refreshSimilar();
}

void AppModel::clearBatch() {
  // The adds under way end here: nothing more of theirs reaches the batch, and each completes with no
  // new record.
  std::deque<std::shared_ptr<AddJob>> dropped;
  // Swapped out before anything is announced: adding() is already false when observers and the
  // completions of the dropped adds run.
  dropped.swap(adds_);
  // The photo in progress is cut short and the run ends when its caption comes back.
  cancelRun();
  setPhotos({});
  setSelection({});
  // Comes last, so that the completions find the batch and the selection already empty.
  finishDroppedAdds(dropped);
}

void AppModel::requestClearBatch() {
  // Counts the same two statuses as holdsUnsavedWords(); new, failed and saved records do not
  // raise the question.
  const auto unsaved =
      static_cast<std::size_t>(std::count_if(photos_.begin(), photos_.end(), [](const auto& r) {
        return r.status == PhotoRecord::Status::described || r.status == PhotoRecord::Status::edited;
      }));
  if (unsaved > 0) {
    const Alert alert{
        .message = unsavedWordsText(unsaved),
        .informative = "Clearing the batch throws those words away. The photo files stay as they are.",
        .buttons = {"Cancel", "Clear Batch"},
        .suppression = std::nullopt,
        .cancel = 0,
    };
    // Only button 1, Clear Batch, goes on; every other answer keeps the batch.
    if (prompter_.ask(alert).button != 1u) return;
  }
  clearBatch();
}

std::string AppModel::unsavedWordsText(std::size_t photos) {
  return photos == 1 ? std::string("1 photo has a title or keywords that are not saved into its file.")
                     : std::to_string(photos) +
                           " photos have titles or keywords that are not saved into their files.";
}

std::optional<RecordBinding> AppModel::binding(const Uuid& id) {
  const auto position = index(id);
  if (!position) return std::nullopt;
  return RecordBinding(*this, photos_[*position]);
}

void AppModel::addKeywords(const std::vector<std::string>& words, const std::unordered_set<Uuid>& ids) {
  for (const auto& id : ids) {
    bool appended = false;
    for (const auto& word : words) {
      // Looked up anew for each word, because replaceRecord() below runs observers that may have
      // moved or removed the record. An id without a record ends the loop.
      const auto position = index(id);
      if (!position) break;
      PhotoRecord record = photos_[*position];
      // Only the comparison ignores case; the word is stored as it was given. For a record with
      // "Sea", the words "sea", "Sky" and "sky" add just "Sky": the record is read again for each
      // word, so the last one finds the "Sky" added before it.
      const std::string key = text::lowercased(word);
      const bool present = std::any_of(record.keywords.begin(), record.keywords.end(),
                                       [&](const std::string& k) { return text::lowercased(k) == key; });
      if (present) continue;
      record.keywords.push_back(word);
      appended = true;
      replaceRecord(*position, std::move(record));
    }
    // A keyword change is worth saving, also on a new record (its keywords then stay first when it is
    // described), as a keyword typed in the editor is.
    const auto position = index(id);
    // The status is written once, after all words, and only if one was added: a record that
    // already had them all keeps its status and is not written again.
    if (appended && position && photos_[*position].status != PhotoRecord::Status::edited) {
      PhotoRecord record = photos_[*position];
      record.status = PhotoRecord::Status::edited;
      replaceRecord(*position, std::move(record));
    }
  }
}

}  // namespace tavimond::app
