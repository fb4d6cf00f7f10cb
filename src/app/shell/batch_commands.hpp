#pragma once

// The batch commands the main menu, the toolbar and the panels share: when each is enabled, and what it
// passes to the application model. One set of rules for every place a command appears. No toolkit.

#include <string>
#include <vector>

#include "app/model/app_model.hpp"

namespace tavimond::app {

enum class BatchCommand {
  addPhotos,
  saveToFiles,
  exportCSV,
  upload,
  clearBatch,
  describeNew,
  describeSelectedAgain,
  stop,
  removeFromBatch,
  portfolio,
  checkForUpdates,
};

// Whether `command` may run now. `updatesConfigured`: the update service has its update controller.
bool commandEnabled(BatchCommand command, const AppModel& model, bool updatesConfigured);

// The ids of the selected records in batch order; ids that name no record are left out.
std::vector<Uuid> selectedIdsInBatchOrder(const AppModel& model);

// The toolbar's Describe: the new and failed photos with nothing selected, else the selected ones in
// batch order, skipping edited and saved ones.
void describeAction(AppModel& model);
// "Describe Selected Again" and "Describe Selected": every selected photo, in batch order, whatever
// its status.
void describeSelectedAgain(AppModel& model);

// "N photos: a not described, b saved[, c with their own metadata]", or "Add photos to begin.".
std::string batchSummary(const std::vector<PhotoRecord>& photos);

// A keyword that some but not all of the selected records carry.
struct PartialKeyword {
  std::string keyword;  // lower-cased
  int count = 0;        // records that carry it
};
// The keywords (lower-cased, once per record) that at least two and fewer than all of `selected`
// carry, the most frequent first (ties in order of first appearance), at most 12.
std::vector<PartialKeyword> partialKeywords(const std::vector<const PhotoRecord*>& selected);

}  // namespace tavimond::app
