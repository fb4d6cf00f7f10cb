// Opening the upload sheet: photos whose words are not in their files yet are saved first, or sent as
// they are, as the user answers.

#include <map>
#include <utility>

#include "app/model/app_model.hpp"

namespace tavimond::app {

void AppModel::requestUpload() {
  if (photoSave_) return;  // the files are being written; the upload waits for the user to ask again
  std::vector<Uuid> scope;
  std::size_t unsaved = 0;
  for (const auto& record : photos_) {
    if (!selection_.empty() && !selection_.contains(record.id)) continue;
    scope.push_back(record.id);
    if (record.status == PhotoRecord::Status::described || record.status == PhotoRecord::Status::edited)
      ++unsaved;
  }
  if (unsaved == 0) {
    setShowUpload(true);
    return;
  }
  const Alert alert{
      .message = unsavedWordsText(unsaved),
      .informative = {},
      .buttons = {"Save and Upload", "Upload As They Are", "Cancel"},
      .suppression = std::nullopt,
      .cancel = 2,
  };
  const AlertAnswer answer = prompter_.ask(alert);
  if (answer.button == 1u) {
    setShowUpload(true);
    return;
  }
  if (answer.button != 0u) return;

  auto upload = [this, scope, alive = std::weak_ptr<bool>(life_)](const SavedFiles& written) {
    if (alive.expired()) return;
    // What was saved goes as saved; a photo that needed saving and could not be written stays here.
    std::vector<std::filesystem::path> files;
    for (const Uuid& id : scope) {
      if (const auto saved = written.find(id); saved != written.end()) {
        files.push_back(saved->second);
        continue;
      }
      const auto position = index(id);
      if (!position) continue;
      const PhotoRecord& record = photos_[*position];
      if (record.status != PhotoRecord::Status::described && record.status != PhotoRecord::Status::edited)
        files.emplace_back(record.path);
    }
    uploadFiles_ = std::move(files);
    setShowUpload(true);
  };
  saveSelectedOrAll();
  // A save that did not start (the user cancelled its question or its folder panel) uploads nothing.
  if (photoSave_) whenPhotosSaved(std::move(upload));
}

}  // namespace tavimond::app
