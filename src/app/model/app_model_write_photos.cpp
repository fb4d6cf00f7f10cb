// Writing title, description and keywords into the photo files, or into copies in a folder, and the
// export rows and CSV files. The photo files are written on the pool, one after the other; each outcome
// comes back through the loop, where the record is looked up again by id.

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "app/model/app_model.hpp"
#include "core/base/log.hpp"
#include "core/base/user_sentence.hpp"
#include "core/export/csv_export.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/keywords/editorial_caption.hpp"
#include "core/photo/photo_file.hpp"
#include "core/photo/photo_file_error.hpp"
#include "core/text/text.hpp"

namespace tavimond::app {
namespace {

// Only a count of 1 takes the singular: 0 gives "0 photos", which a save where every file failed
// does show.
std::string photoCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " photo" : " photos");
}

// The pieces of `text` between separators, empty pieces left out.
std::vector<std::string> pieces(std::string_view text, char separator) {
  std::vector<std::string> result;
  std::size_t start = 0;
  // The bound is `<=` so that a start at the very end still runs once and finds nothing. "a||b"
  // with '|' gives ends 1, 2 and 4: "a" is kept, the empty piece at 2 is skipped, "b" is kept, and
  // start 5 ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) result.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// The description the file gets: an editorial record's starts with its current line, once.
std::string descriptionToWrite(const PhotoRecord& record) {
  if (!record.editorial) return record.description;
  return EditorialCaption::apply(record.editorialPrefix(), record.description);
}

std::string fileNameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

// One run of saving. photoSave_ and the tasks in flight share it, so it outlives the reset of
// photoSave_ in finishPhotoSave; photoSave_ being set is what marks a save as running.
struct AppModel::PhotoSave {
  std::vector<Uuid> ids;
  std::optional<std::filesystem::path> copiesTo;
  // How many ids have been taken so far. It moves on before a photo is written, so during the
  // write it is that photo's number counted from 1.
  std::size_t next = 0;
  std::size_t saved = 0;
  std::vector<std::string> problems;
  // Holds successful writes only; an id that is absent failed or had left the batch before its
  // turn.
  SavedFiles written;
  std::vector<std::function<void(const SavedFiles& written)>> onEnd;  // called once the save has ended
};

// What one file's write gave: the words as written, or the problem line's tail.
struct AppModel::PhotoWritten {
  Uuid id;
  std::string fileName;
  std::string title;
  std::string description;  // as the record held it, before the editorial line
  std::vector<std::string> keywords;
  // Starts with ": " because photoWritten appends it directly to fileName.
  std::optional<std::string> problem;
  std::filesystem::path target;  // the file written: the photo itself or its copy
};

// --- Settings ----------------------------------------------------------------------------------------

AppModel::SaveMode AppModel::saveMode() const {
  // An unset or unknown stored value falls through to asking, so nothing is written into the
  // originals without a clear choice.
  const std::string raw = saveModeRaw();
  if (raw == "inPlace") return SaveMode::inPlace;
  if (raw == "copies") return SaveMode::copies;
  return SaveMode::ask;
}

std::vector<std::string> AppModel::defaultShutterstock() const {
  return pieces(defaultShutterstockRaw(), '|');
}

void AppModel::setDefaultShutterstock(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? "|" : "") + names[i];
  setDefaultShutterstockRaw(joined);
}

std::vector<std::int64_t> AppModel::defaultDreamstime() const {
  std::vector<std::int64_t> ids;
  for (const auto& piece : pieces(defaultDreamstimeRaw(), ',')) {
    std::int64_t value = 0;
    const char* end = piece.data() + piece.size();
    // from_chars skips no spaces and may stop early, so a piece counts only when it is used up to
    // its end: "12,7a, 8,5" gives 12 and 5. A number too large for 64 bits sets the error and is
    // dropped as well.
    const auto [stop, error] = std::from_chars(piece.data(), end, value);
    if (error == std::errc() && stop == end) ids.push_back(value);
  }
  return ids;
}

void AppModel::setDefaultDreamstime(const std::vector<std::int64_t>& ids) {
  std::string joined;
  for (std::size_t i = 0; i < ids.size(); ++i) joined += (i ? "," : "") + std::to_string(ids[i]);
  setDefaultDreamstimeRaw(joined);
}

// --- Saving into photo files -------------------------------------------------------------------------

void AppModel::saveSelectedOrAll() {
  // With no selection the whole batch is meant. When this returns, photoSave_ tells whether a save
  // started, which is what requestUpload checks; a cancelled question or panel leaves it empty.
  if (photoSave_) return;
  std::vector<Uuid> ids;
  for (const auto& record : photos_) {
    if (!selection_.empty() && !selection_.contains(record.id)) continue;
    if (record.status == PhotoRecord::Status::described || record.status == PhotoRecord::Status::edited)
      ids.push_back(record.id);
  }
  if (ids.empty()) {
    setProgressText("Nothing new to save.");
    return;
  }
  switch (saveMode()) {
    case SaveMode::inPlace: save(std::move(ids), std::nullopt); return;
    case SaveMode::copies:
      // The lambda borrows ids by reference, which holds because chooseCopiesFolder calls it
      // before returning or not at all.
      chooseCopiesFolder([&](const std::filesystem::path& folder) { save(std::move(ids), folder); });
      return;
    case SaveMode::ask: askAndSave(std::move(ids)); return;
  }
}

void AppModel::askAndSave(std::vector<Uuid> ids) {
  const Alert alert{
      .message = "Save metadata into " + photoCount(ids.size()) + "?",
      .informative =
          "Tavimond writes the title, description and keywords into each file. The picture itself "
          "is copied as it is, not re-compressed. You can change this choice in Settings.",
      .buttons = {"Save into the Originals", "Save Copies to a Folder...", "Cancel"},
      .suppression = "Do not ask again",
      .cancel = 2,
  };
  const AlertAnswer answer = prompter_.ask(alert);
  // The numbers are positions in the alert's buttons, so reordering those means changing these
  // tests. Cancel and a dismissed question match neither branch, and a ticked box is then ignored.
  if (answer.button == 0u) {
    if (answer.suppressed) setSaveModeRaw("inPlace");
    save(std::move(ids), std::nullopt);
  } else if (answer.button == 1u) {
    // Stored before the folder panel opens, so the choice is kept even when the user then cancels
    // the panel.
    if (answer.suppressed) setSaveModeRaw("copies");
    chooseCopiesFolder([&](const std::filesystem::path& folder) { save(std::move(ids), folder); });
  }
}

void AppModel::chooseCopiesFolder(const std::function<void(const std::filesystem::path&)>& chosen) {
  OpenPanel panel;
  panel.message = "Choose a folder for the copies.";
  panel.prompt = "Save Copies Here";
  panel.files = false;
  panel.folders = true;
  panel.multiple = false;
  panel.createFolders = true;
  const auto paths = prompter_.open(panel);
  if (!paths.empty()) chosen(paths.front());
}

void AppModel::save(std::vector<Uuid> ids, std::optional<std::filesystem::path> copiesTo) {
  // Tested again because a question or a folder panel may have been shown since saveSelectedOrAll
  // looked.
  if (photoSave_) return;
  auto job = std::make_shared<PhotoSave>();
  job->ids = std::move(ids);
  job->copiesTo = std::move(copiesTo);
  // Set before the notification, so that observers of savingPhotos already find a progress to
  // show.
  photoSave_ = job;
  notify(Field::savingPhotos);
  saveNextPhoto(job);
}

std::optional<AppModel::PhotoSaveProgress> AppModel::photoSaveProgress() const {
  if (!photoSave_) return std::nullopt;
  // next is still 0 when save() notifies, before the first photo is taken; the lower bound makes
  // that read "1 of 5" instead of "0 of 5".
  return PhotoSaveProgress{std::max<std::size_t>(photoSave_->next, 1), photoSave_->ids.size()};
}

std::string AppModel::savingText(const PhotoSaveProgress& progress) {
  return "Saving " + std::to_string(progress.current) + " of " + std::to_string(progress.total) + "…";
}

// Callbacks wait for the running save and get its whole map. With no save running the callback is
// called at once with an empty map, before this returns.
void AppModel::whenPhotosSaved(std::function<void(const SavedFiles& written)> ended) {
  if (!ended) return;
  if (photoSave_) {
    photoSave_->onEnd.push_back(std::move(ended));
  } else {
    ended({});
  }
}

// Starts the write of one photo and returns; photoWritten calls it again for the next. This chain
// keeps the writes one after the other even on a pool with several threads, and leaves job to the
// loop's thread alone.
void AppModel::saveNextPhoto(const std::shared_ptr<PhotoSave>& job) {
  // Ids that no longer name a record are passed over in the same turn.
  std::optional<std::size_t> position;
  while (job->next < job->ids.size() && !(position = index(job->ids[job->next]))) ++job->next;
  if (job->next == job->ids.size()) {
    finishPhotoSave(job);
    return;
  }
  ++job->next;
  // A copy: the status line's observers run before the record is read.
  const PhotoRecord record = photos_[*position];
  setProgressText(savingText({job->next, job->ids.size()}));
  // The words as they are now. photoWritten compares them with the record afterwards to see
  // whether the user changed it during the write.
  PhotoWritten written{
      record.id, fileNameOf(record.path), record.title, record.description, record.keywords, std::nullopt,
      {}};
  const std::filesystem::path source(record.path);
  std::filesystem::path target = source;
  if (job->copiesTo) {
    if (auto free = PhotoFile::copyDestination(source, *job->copiesTo)) {
      target = std::move(*free);
    } else {
      written.problem =
          ": the copies folder is the photo's own folder, so nothing was written. Choose another folder.";
      std::weak_ptr<bool> alive = life_;
      // Posted instead of calling photoWritten directly: that calls saveNextPhoto again, so a long
      // list of such photos would nest one call deeper for each.
      loop_.post([this, alive, job, written = std::move(written)]() mutable {
        if (!alive.expired()) photoWritten(job, std::move(written));
      });
      return;
    }
  }
  // Without copiesTo the target is the source itself, and the photo file is replaced in place.
  written.target = target;
  std::weak_ptr<bool> alive = life_;
  // A field the user emptied is taken out of the file; one never touched keeps the file's own.
  image::MetadataEdit edit{record.title, descriptionToWrite(record), record.keywords};
  // An empty field alone does not remove anything: the title must be empty and marked as emptied
  // by the user.
  edit.removeTitle = edit.title.empty() && record.emptied.title;
  edit.removeDescription = edit.description.empty() && record.emptied.description;
  edit.removeKeywords = edit.keywords.empty() && record.emptied.keywords;
  // The worker uses only its own copies and the loop, never the model, which may be gone by the
  // time the write ends. `this` is followed only back on the loop's thread, after the check of
  // alive. The loop has to outlive the pool's work.
  pool_.run([this, alive, job, &loop = loop_, source, target, edit = std::move(edit),
             written = std::move(written)]() mutable {
    try {
      PhotoFile::write(edit, source, target);
    } catch (const PhotoFileError& e) {
      // Both handlers turn the failure into text here, since an exception leaving a pool task
      // would end the program, and the outcome must be posted for the save to go on.
      written.problem = std::string(": ") + e.what();
    } catch (const std::exception& e) {
      written.problem = ": " + userSentence(e, "save");
    }
    loop.post([this, alive, job, written = std::move(written)]() mutable {
      if (!alive.expired()) photoWritten(job, std::move(written));
    });
  });
}

void AppModel::photoWritten(const std::shared_ptr<PhotoSave>& job, PhotoWritten written) {
  // A failed photo does not stop the others. Its record keeps its status, so the next save picks
  // it up again.
  if (written.problem) {
    job->problems.push_back(written.fileName + *written.problem);
    saveNextPhoto(job);
    return;
  }
  ++job->saved;
  // Noted even when the record has left the batch meanwhile, because the file has been written all
  // the same.
  job->written[written.id] = written.target;
  const auto position = index(written.id);
  // Copies leave the record as it was: the original file still lacks the words, so the photo
  // continues to count as unsaved.
  if (!job->copiesTo && position) {
    // Read afresh from the batch, so that changes made to the record during the write are not
    // overwritten by an older copy.
    PhotoRecord record = photos_[*position];
    memory_.learn(written.keywords);
    notify(Field::memory);
    // Words changed during the write are not in the file: the record stays edited, to be saved again.
    if (record.title == written.title && record.description == written.description &&
        record.keywords == written.keywords) {
      record.status = PhotoRecord::Status::saved;
      record.emptied = {};  // the file no longer holds them
      replaceRecord(*position, std::move(record));
    }
  }
  saveNextPhoto(job);
}

void AppModel::finishPhotoSave(const std::shared_ptr<PhotoSave>& job) {
  // Cleared first, so that observers and the callbacks below see no save running and may start a
  // new one. The caller's pointer keeps job alive.
  photoSave_.reset();
  notify(Field::savingPhotos);
  try {
    learning_.save(memory_);
  } catch (const std::exception& e) {
    // Kept in the model; the next save or learning stores it.
    log::warning("learning", std::string("could not store the keyword memory: ") + e.what());
  }
  // Counts successes only: four photos of which one failed, copied into a folder "Out", give
  // "Saved metadata into 3 photos in Out."
  std::string text = "Saved metadata into " + photoCount(job->saved);
  if (job->copiesTo) text += " in " + job->copiesTo->filename().string();
  setProgressText(text + ".");
  if (!job->problems.empty()) {
    std::string lines;
    for (const auto& line : job->problems) lines += (lines.empty() ? "" : "\n") + line;
    setLastError(std::move(lines));
  }
  // Last, after the status text and the errors are set. The callbacks run even when every photo
  // failed, with an empty map, so they must look up each id they need.
  auto onEnd = std::move(job->onEnd);
  for (auto& ended : onEnd) ended(job->written);
}

// --- Export rows -------------------------------------------------------------------------------------

std::vector<ExportItem> AppModel::exportItems() const {
  const auto shutterstock = defaultShutterstock();
  const auto dreamstime = defaultDreamstime();
  std::vector<ExportItem> items;
  for (const auto& record : photos_) {
    // Selection is the only filter: records are exported whatever their status, including those
    // not saved into their files.
    if (selection_.empty() || selection_.contains(record.id))
      items.push_back(record.exportItem(shutterstock, dreamstime));
  }
  return items;
}

std::vector<std::filesystem::path> AppModel::writeCSVs(const std::vector<AgencyCSV>& agencies,
                                                       const std::filesystem::path& folder) const {
  const auto items = exportItems();
  std::vector<std::filesystem::path> files;
  for (const auto agency : agencies) {
    const auto file = folder / agency.fileName();
    // An exception from here ends the loop and reaches the caller, while the files of the agencies
    // before it stay in the folder.
    fs::writeFileAtomically(file, CSVExport::text(items, agency));
    files.push_back(file);
  }
  return files;
}

}  // namespace tavimond::app
