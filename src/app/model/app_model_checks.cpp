// Work the user does not wait for: the check pass and the near-duplicate map, learning keyword habits
// from folders, and importing a buyer-search list. Checks and learning scans run on the background
// thread, one item at a time; everything they change is changed on the GUI thread.

#include "app/model/app_model.hpp"

#include "core/base/log.hpp"
#include "core/checks/photo_checks.hpp"
#include "core/photo/photo_file.hpp"
#include "core/records/batch_file.hpp"

#include <system_error>
#include <utility>

namespace tavimond::app {

// --- The check pass ----------------------------------------------------------------------------------

void AppModel::runChecks() {
  if (checking_) return;  // the pass under way reaches every record without a report
  checking_ = true;
  checkNext();
}

// Takes one record per call and is called again by checked once that record's result is in. Each
// call scans photos_ from the start, so records added or marked for a recheck during the pass are
// reached without a second pass.
void AppModel::checkNext() {
  const PhotoRecord* next = nullptr;
  for (const auto& record : photos_) {
    if (!record.checks || recheck_.contains(record.id)) {
      next = &record;
      break;
    }
  }
  if (!next) {
    checking_ = false;
    refreshSimilar();
    return;
  }
  // Taken out before the check starts, not after: an id put in again while the check runs stays in
  // the set and is picked up by a later scan.
  recheck_.erase(next->id);
  std::weak_ptr<bool> alive = life_;
  // The task gets copies of the id and path, since photos_ may change while it runs and next would
  // then dangle. The loop is captured by itself so that the task can post without touching the
  // model, which may be gone by then; this is used only after alive is tested on the loop.
  background_.run([this, alive, &loop = loop_, id = next->id, path = std::filesystem::path(next->path),
                   stop = stopping_.get_token()] {
    std::optional<CheckReport> report;
    // A stop posts nothing back, so checkNext is not called again and the pass goes no further.
    if (stop.stop_requested()) return;
    try {
      report = PhotoChecks::run(path);
    } catch (const std::exception& e) {
      log::warning("checks", path.filename().string() + " could not be checked: " + e.what());
    }
    loop.post([this, alive, id, report = std::move(report)]() mutable {
      if (!alive.expired()) checked(id, std::move(report));
    });
  });
}

void AppModel::checked(const Uuid& id, std::optional<CheckReport> report) {
  // The id is looked up anew because the record may have moved or left the batch during the check.
  // If it is gone the report is dropped, but the pass still goes on.
  if (const auto position = index(id)) {
    PhotoRecord record = photos_[*position];
    // A failed check must store something too: with checks left empty, checkNext would choose the
    // same record again without end.
    record.checks = report ? std::move(*report) : CheckReport::unchecked();
    replaceRecord(*position, std::move(record));
  }
  checkNext();
}

void AppModel::refreshSimilar() {
  // The spans point into the reports held by photos_, so photos_ must not change until the groups
  // have been made.
  std::vector<std::pair<Uuid, std::span<const std::uint8_t>>> prints;
  for (const auto& record : photos_) {
    if (record.checks && record.checks->featurePrint)
      prints.emplace_back(record.id, *record.checks->featurePrint);
  }
  // Turns groups into a lookup by photo: a group A, B, C gives A the others B and C, B gets A and
  // C, and C gets A and B. A photo in no group has no entry.
  std::unordered_map<Uuid, std::vector<Uuid>> similar;
  for (const auto& group : PhotoChecks::similarGroups(prints, kSimilarThreshold)) {
    for (const auto& id : group) {
      auto& others = similar[id];
      for (const auto& other : group) {
        if (other != id) others.push_back(other);
      }
    }
  }
  // The whole map is replaced, so matches of photos that were removed or rechecked do not linger.
  similar_ = std::move(similar);
  notify(Field::similar);
}

// --- Learning ----------------------------------------------------------------------------------------

void AppModel::learnFromFolderPanel() {
  OpenPanel panel;
  panel.message = "Choose folders of photos you keyworded yourself. Tavimond reads only their keywords.";
  panel.prompt = "Learn";
  panel.files = false;
  panel.folders = true;
  panel.multiple = true;
  auto folders = prompter_.open(panel);
  if (!folders.empty()) learnFromFolders(std::move(folders));
}

// Gathers keyword lists on the background thread and hands them over in one post, so memory_ is
// changed only on the loop. done runs after the lists are learned, and not at all when the scan is
// stopped.
void AppModel::learnFromFolders(std::vector<std::filesystem::path> folders, std::function<void()> done) {
  std::weak_ptr<bool> alive = life_;
  background_.run([this, alive, &loop = loop_, folders = std::move(folders), done = std::move(done),
                   stop = stopping_.get_token()]() mutable {
    std::vector<std::vector<std::string>> lists;
    for (const auto& folder : folders) {
      for (const auto& file : BatchFile::photosIn(folder)) {
        // A stop discards the lists gathered so far; nothing is learned from half a scan.
        if (stop.stop_requested()) return;
        // Caught per file, so one unreadable photo does not cost the rest of the folder.
        try {
          PhotoInfo info = PhotoFile::read(file);
          // Photos with fewer keywords than the threshold teach nothing and are left out of the
          // count shown at the end.
          if (info.keywords.size() >= kLearnFromKeywords) lists.push_back(std::move(info.keywords));
        } catch (const std::exception& e) {
          log::warning("learning", file.filename().string() + " was skipped: " + e.what());
        }
      }
    }
    loop.post([this, alive, lists = std::move(lists), done = std::move(done)] {
      if (alive.expired()) return;
      learned(lists);
      if (done) done();
    });
  });
}

void AppModel::learned(const std::vector<std::vector<std::string>>& lists) {
  for (const auto& keywords : lists) memory_.learn(keywords);
  notify(Field::memory);
  try {
    learning_.save(memory_);
  } catch (const std::exception& e) {
    // The memory is used as it is; a later store writes it.
    log::warning("learning", std::string("could not store the keyword memory: ") + e.what());
  }
  const std::size_t n = lists.size();
  setProgressText("Learned from " + std::to_string(n) +
                  (n == 1 ? " keyworded photo." : " keyworded photos."));
}

// --- Buyer searches ----------------------------------------------------------------------------------

void AppModel::importDemandPanel() {
  OpenPanel panel;
  panel.message =
      "Choose a list of buyer search terms: a CSV or text file, one search per line, with an optional count.";
  panel.prompt = "Import";
  panel.extensions = {"csv", "tsv", "tab", "txt", "text"};
  const auto files = prompter_.open(panel);
  if (!files.empty()) importDemand(files.front());
}

// The new list replaces the old one and is not merged with it. demand_ is assigned only after the
// file was read and held at least one term, so a failed import leaves the earlier list in use.
void AppModel::importDemand(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  DemandList list;
  try {
    list = DemandList::importFile(file);
  } catch (const std::system_error& e) {
    log::warning("learning", name + " could not be read: " + e.what());
    setLastError(name + " could not be read as text.");
    return;
  }
  if (list.isEmpty()) {
    setLastError("No search terms were found in " + name + ".");
    return;
  }
  // Counted before the move below, which takes the terms out of list.
  const std::size_t n = list.terms.size();
  demand_ = std::move(list);
  notify(Field::demand);
  try {
    learning_.save(demand_);
  } catch (const std::exception& e) {
    log::warning("learning", std::string("could not store the buyer searches: ") + e.what());
  }
  setProgressText("Imported " + std::to_string(n) + (n == 1 ? " buyer search" : " buyer searches") +
                  " from " + name + ".");
}

// --- Forgetting --------------------------------------------------------------------------------------

void AppModel::forgetMemory() {
  // Success is judged by whether the file is gone. If it is still there, an empty memory is
  // written over it, and the user is told only when that fails too.
  learning_.clearMemory();
  memory_ = KeywordMemory{};
  notify(Field::memory);
  std::error_code ignored;
  // exists also returns false when the lookup itself fails, so the error code must be clear before
  // the file counts as gone; in doubt the overwrite is tried.
  if (!std::filesystem::exists(learning_.memoryPath(), ignored) && !ignored) return;
  try {
    learning_.save(memory_);
  } catch (const std::exception& e) {
    log::warning("learning", std::string("could not forget the keyword memory: ") + e.what());
    setLastError("Tavimond could not delete memory.json. The learned keywords come back at the next start.");
  }
}

// Works in the same steps as forgetMemory: clear the file, empty the list in use, then overwrite
// whatever is left on disk.
void AppModel::forgetDemand() {
  learning_.clearDemand();
  demand_ = DemandList{};
  notify(Field::demand);
  std::error_code ignored;
  if (!std::filesystem::exists(learning_.demandPath(), ignored) && !ignored) return;
  try {
    learning_.save(demand_);
  } catch (const std::exception& e) {
    log::warning("learning", std::string("could not forget the buyer searches: ") + e.what());
    setLastError("Tavimond could not delete demand.json. The buyer searches come back at the next start.");
  }
}

}  // namespace tavimond::app
