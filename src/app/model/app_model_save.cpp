// Saving the batch: a one-shot timer restarted by every change; a batch that encodes slowly is encoded
// and written on the batch writer so that typing never waits for it.

#include "app/model/app_model.hpp"

#include "core/fs/atomic_file.hpp"
#include "core/records/batch_file.hpp"

#include <utility>

namespace tavimond::app {

struct AppModel::SaveResult {
  std::optional<std::string> failure;  // the log line
  std::chrono::steady_clock::duration encoding{};
};

namespace {

// Encodes and writes the whole batch; never throws.
std::pair<std::optional<std::string>, std::chrono::steady_clock::duration> writeBatch(
    const std::filesystem::path& file, const BatchFile& batch) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration encoding{};
  try {
    const std::string bytes = batch.encoded();  // encoding first: a failure writes nothing
    encoding = std::chrono::steady_clock::now() - start;
    fs::writeFileAtomically(file, bytes);
    return {std::nullopt, encoding};
  } catch (const std::exception& e) {
    return {std::string("Tavimond could not save the batch: ") + e.what(), encoding};
  }
}

}  // namespace

void AppModel::scheduleSave() {
  if (saveTimer_) loop_.cancel(*saveTimer_);
  std::weak_ptr<bool> alive = life_;
  saveTimer_ = loop_.startTimer(kSaveDelay, [this, alive] {
    if (alive.expired()) return;
    saveTimer_.reset();
    saveFromTimer();
  });
}

void AppModel::saveFromTimer() {
  if (saveBlocked_) {
    finishSave({saveBlocked_, {}});
    return;
  }
  if (!encodingSlow_ && !writer_.busy()) {
    auto [failure, encoding] = writeBatch(folders_.batch(), BatchFile(photos_));
    finishSave({std::move(failure), encoding});
    return;
  }
  // The snapshot is a copy: the batch goes on changing while the writer encodes it.
  std::weak_ptr<bool> alive = life_;
  writer_.submit([this, alive, file = folders_.batch(), batch = BatchFile(photos_), &loop = loop_] {
    auto [failure, encoding] = writeBatch(file, batch);
    loop.post([this, alive, result = SaveResult{std::move(failure), encoding}] {
      if (!alive.expired()) finishSave(result);
    });
  });
}

void AppModel::persist() {
  if (saveTimer_) {
    loop_.cancel(*saveTimer_);
    saveTimer_.reset();
  }
  writer_.waitIdle();  // an older snapshot must not land after this one
  if (saveBlocked_) {
    finishSave({saveBlocked_, {}});
    return;
  }
  auto [failure, encoding] = writeBatch(folders_.batch(), BatchFile(photos_));
  finishSave({std::move(failure), encoding});
}

void AppModel::finishSave(const SaveResult& result) {
  encodingSlow_ = result.encoding > slowEncoding_;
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

}  // namespace tavimond::app
