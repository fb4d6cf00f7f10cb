// Saving the batch: a one-shot timer restarted by every change. The GUI thread gathers a snapshot (the
// stored texts of unchanged records, copies of the others); the batch writer encodes what is missing,
// writes the file and sends the new texts back for the next save.

#include "app/model/app_model.hpp"

#include "core/fs/atomic_file.hpp"
#include "core/records/batch_file.hpp"

#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace tavimond::app {
namespace {

// The version of a text that must not be kept.
constexpr std::uint64_t kNeverKept = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// One record of a snapshot: its stored text, or a copy to encode.
struct AppModel::SaveJobPiece {
  Uuid id;
  std::uint64_t version = 0;
  std::shared_ptr<const std::string> json;
  std::optional<PhotoRecord> record;  // set when json is not
};

struct AppModel::SaveJob {
  using Piece = SaveJobPiece;
  std::filesystem::path file;
  std::vector<Piece> pieces;
  std::optional<std::string> blocked;  // the log line when saving must not happen
};

struct AppModel::SaveResult {
  std::optional<std::string> failure;   // the log line
  std::vector<SaveJob::Piece> encoded;  // texts made by this save, with the versions they stand for
};

void AppModel::warmTexts() {
  if (warming_ || photos_.size() < kWarmStep) return;
  warmNext();
}

void AppModel::warmNext() {
  std::vector<PhotoRecord> records;
  std::vector<std::uint64_t> versions;
  for (const auto& record : photos_) {
    const auto it = fragments_.find(record.id);
    if (it != fragments_.end() && it->second.json) continue;
    records.push_back(record);
    versions.push_back(it == fragments_.end() ? 0 : it->second.version);
    if (records.size() == kWarmStep) break;
  }
  // A step that found fewer than a full one is the last: records changed while the texts are made
  // wait for the save, so typing never keeps this going.
  warming_ = records.size() == kWarmStep;
  if (records.empty()) return;
  std::weak_ptr<bool> alive = life_;
  pool_.run([this, alive, records = std::move(records), versions = std::move(versions), &loop = loop_] {
    auto encoded = std::make_shared<std::vector<SaveJobPiece>>();
    try {
      for (std::size_t i = 0; i < records.size(); ++i) {
        encoded->push_back({records[i].id, versions[i],
                            std::make_shared<const std::string>(BatchFile::encodedRecord(records[i])),
                            std::nullopt});
      }
    } catch (const std::exception&) {
      // The save encodes it again and reports the failure.
    }
    loop.post([this, alive, encoded] {
      if (alive.expired()) return;
      keepTexts(*encoded);
      if (warming_) warmNext();
    });
  });
}

void AppModel::keepTexts(const std::vector<SaveJobPiece>& encoded) {
  for (const auto& piece : encoded) {
    const auto it = fragments_.find(piece.id);
    const std::uint64_t current = it == fragments_.end() ? 0 : it->second.version;
    // A text made from an older version of the record is of no use.
    if (current == piece.version) fragments_[piece.id] = Fragment{piece.version, piece.json};
  }
}

void AppModel::scheduleSave() {
  if (saveTimer_) loop_.cancel(*saveTimer_);
  std::weak_ptr<bool> alive = life_;
  saveTimer_ = loop_.startTimer(kSaveDelay, [this, alive] {
    if (alive.expired()) return;
    saveTimer_.reset();
    saveFromTimer();
  });
}

AppModel::SaveJob AppModel::saveJob() {
  SaveJob job;
  job.file = folders_.batch();
  job.blocked = saveBlocked_;
  job.pieces.reserve(photos_.size());
  // Records that share an id (a batch file edited by hand) cannot share a text: they are encoded
  // afresh at every save, and their texts are never kept.
  std::unordered_set<Uuid> seen;
  std::unordered_set<Uuid> shared;
  seen.reserve(photos_.size());
  for (const auto& record : photos_) {
    if (!seen.insert(record.id).second) shared.insert(record.id);
  }
  for (const auto& record : photos_) {
    if (shared.contains(record.id)) {
      fragments_.erase(record.id);
      job.pieces.push_back({record.id, kNeverKept, nullptr, record});
      continue;
    }
    const auto it = fragments_.find(record.id);
    if (it != fragments_.end() && it->second.json) {
      job.pieces.push_back({record.id, it->second.version, it->second.json, std::nullopt});
    } else {
      job.pieces.push_back({record.id, it == fragments_.end() ? 0 : it->second.version, nullptr, record});
    }
  }
  // Texts of records that left the batch go now and then, in one pass.
  if (fragments_.size() > 2 * photos_.size() + 64) {
    std::unordered_map<Uuid, Fragment> kept;
    for (const auto& record : photos_) {
      if (auto it = fragments_.find(record.id); it != fragments_.end()) kept.insert(*it);
    }
    fragments_.swap(kept);
  }
  return job;
}

void AppModel::saveFromTimer() {
  std::weak_ptr<bool> alive = life_;
  writer_.submit([this, alive, job = std::make_shared<SaveJob>(saveJob()), &loop = loop_] {
    auto result = std::make_shared<SaveResult>(runSaveJob(*job));
    loop.post([this, alive, result] {
      if (!alive.expired()) finishSave(*result);
    });
  });
}

void AppModel::persist() {
  if (saveTimer_) {
    loop_.cancel(*saveTimer_);
    saveTimer_.reset();
  }
  writer_.waitIdle();  // an older snapshot must not land after this one
  SaveJob job = saveJob();
  finishSave(runSaveJob(job));
}

void AppModel::finishSave(const SaveResult& result) {
  keepTexts(result.encoded);
  if (!result.failure) {
    saveFailing_ = false;
    return;
  }
  sysLog_.error(*result.failure);
  // Said once per run of failures: the next change tries again, and the user learns that edits are not
  // being kept before quitting.
  if (!saveFailing_) setLastError(*result.failure);
  saveFailing_ = true;
}

AppModel::SaveResult AppModel::runSaveJob(SaveJob& job) {
  SaveResult result;
  if (job.blocked) {
    result.failure = job.blocked;
    return result;
  }
  try {
    std::vector<std::string_view> texts;
    texts.reserve(job.pieces.size());
    for (auto& piece : job.pieces) {
      if (!piece.json) {
        piece.json = std::make_shared<const std::string>(BatchFile::encodedRecord(*piece.record));
        piece.record.reset();
        result.encoded.push_back({piece.id, piece.version, piece.json, std::nullopt});
      }
      texts.push_back(*piece.json);
    }
    // A reader sees the old file or this one; a new file is the user's alone.
    fs::writeFileAtomically(job.file, BatchFile::encodedFrom(texts), {.privateToUser = true});
  } catch (const std::exception& e) {
    result.failure = std::string("Tavimond could not save the batch: ") + e.what();
  }
  return result;
}

}  // namespace tavimond::app
