/*
 * Decides which batch commands may run and turns the photos and the selection into what those
 * commands and the panels need. The application model holds the state; these functions read it
 * afresh on each call and keep nothing. Only the two describe functions ask the model to act, and
 * both take their ids from the same batch-order walk.
 */
#include "app/shell/batch_commands.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/text/text.hpp"

namespace tavimond::app {

// A run blocks the commands that start describing, uploading or saving, while exporting, clearing
// and removing stay available.
bool commandEnabled(BatchCommand command, const AppModel& model, bool updatesConfigured) {
  const bool hasPhotos = !model.photos().empty();
  const bool running = model.running();
  const bool hasSelection = !model.selection().empty();
  // Without a default label, a compiler can warn about a new command that has no case here.
  switch (command) {
    case BatchCommand::addPhotos:
    case BatchCommand::portfolio: return true;
    case BatchCommand::saveToFiles: return hasPhotos && !running && !model.savingPhotos();
    case BatchCommand::upload:
    case BatchCommand::describeNew: return hasPhotos && !running;
    case BatchCommand::exportCSV:
    case BatchCommand::clearBatch: return hasPhotos;
    case BatchCommand::describeSelectedAgain: return hasSelection && !running;
    case BatchCommand::stop: return running;
    case BatchCommand::removeFromBatch: return hasSelection;
    case BatchCommand::checkForUpdates: return updatesConfigured;
  }
  return false;
}

std::vector<Uuid> selectedIdsInBatchOrder(const AppModel& model) {
  std::vector<Uuid> ids;
  // Walking the photos instead of the selection gives the batch order and drops stale ids in one
  // pass.
  for (const auto& record : model.photos())
    if (model.selection().contains(record.id)) ids.push_back(record.id);
  return ids;
}

void describeAction(AppModel& model) {
  if (model.selection().empty()) {
    // No list at all, rather than an empty one, leaves the choice of photos to the model.
    model.describe(std::nullopt, false);
    return;
  }
  model.describe(selectedIdsInBatchOrder(model), false);
}

// Differs from describeAction with a selection only in the final flag. With nothing selected the
// list would be empty, and commandEnabled turns the command off then.
void describeSelectedAgain(AppModel& model) { model.describe(selectedIdsInBatchOrder(model), true); }

std::string batchSummary(const std::vector<PhotoRecord>& photos) {
  if (photos.empty()) return "Add photos to begin.";
  using Status = PhotoRecord::Status;
  // Photos with any other status count only toward the total, so the parts need not add up to it.
  const auto count = [&](Status status) {
    return std::count_if(photos.begin(), photos.end(),
                         [&](const PhotoRecord& r) { return r.status == status; });
  };
  const auto n = photos.size();
  std::string text = std::to_string(n) + (n == 1 ? " photo: " : " photos: ") +
                     std::to_string(count(Status::new_)) + " not described, " +
                     std::to_string(count(Status::saved)) + " saved";
  if (const auto own = count(Status::fromFile); own > 0)
    text += ", " + std::to_string(own) + " with their own metadata";
  return text;
}

std::vector<PartialKeyword> partialKeywords(const std::vector<const PhotoRecord*>& selected) {
  std::vector<PartialKeyword> counted;
  // Runs parallel to counted; position maps a lower-cased keyword to its index in both.
  std::vector<std::size_t> lastRecord;  // per counted keyword: the last record that counted it
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t r = 0; r < selected.size(); ++r) {
    for (const auto& keyword : selected[r]->keywords) {
      auto lower = text::lowercased(keyword);
      const auto [it, fresh] = position.try_emplace(lower, counted.size());
      if (fresh) {
        // Starts at zero because the increment below serves new and known keywords alike.
        counted.push_back({std::move(lower), 0});
        lastRecord.push_back(r);
      } else if (lastRecord[it->second] == r) {
        // A record listing both "Sea" and "sea" finds its own index here the second time and is
        // not counted again.
        continue;  // once per record
      }
      lastRecord[it->second] = r;
      ++counted[it->second].count;
    }
  }
  const int total = static_cast<int>(selected.size());
  // With three records selected only a count of 2 survives. With two or fewer, nothing can.
  std::erase_if(counted, [&](const PartialKeyword& k) { return k.count < 2 || k.count >= total; });
  // counted is in order of first appearance, which a stable sort keeps for ties. It must run
  // before the cut to 12, or frequent late keywords would be lost.
  std::stable_sort(counted.begin(), counted.end(),
                   [](const PartialKeyword& a, const PartialKeyword& b) { return a.count > b.count; });
  if (counted.size() > 12) counted.resize(12);
  return counted;
}

}  // namespace tavimond::app
