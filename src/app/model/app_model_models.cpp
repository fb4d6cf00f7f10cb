// Downloading and removing vision models. A download runs on the download thread; its progress is
// kept in one slot that the thread overwrites, and the loop is posted to only when no report is
// pending, so a fast transfer never floods the GUI thread. Each start and cancel begins a new
// generation: reports and endings of an older download change nothing.

#include "app/model/app_model.hpp"

#include "core/base/log.hpp"
#include "core/base/user_sentence.hpp"

#include <atomic>
#include <utility>

namespace tavimond::app {

struct AppModel::DownloadJob {
  VisionModel model;
  std::uint64_t generation = 0;
  std::stop_source stop;
  // The latest report, and whether a post to the loop is on its way.
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};
  std::atomic<bool> posted{false};
  // The model's folder goes once the download has ended (it was deleted while downloading).
  bool removeWhenEnded = false;
};

void AppModel::startDownload(const VisionModel& model) {
  if (downloadJob_) return;
  auto job = std::make_shared<DownloadJob>();
  job->model = model;
  job->generation = ++downloadGeneration_;
  job->total = model.totalBytes();
  downloadJob_ = job;
  download_ = DownloadState{model.id, 0, model.totalBytes(), std::nullopt};
  notify(Field::download);

  std::weak_ptr<bool> alive = life_;
  downloads_.run([this, alive, job, &loop = loop_, downloadModel = downloadModel_] {
    const auto progress = [&](std::int64_t done, std::int64_t total) {
      job->total.store(total, std::memory_order_relaxed);
      job->done.store(done, std::memory_order_release);
      if (job->posted.exchange(true, std::memory_order_acq_rel)) return;  // the pending post reads it
      loop.post([this, alive, job] {
        if (!alive.expired()) applyProgress(job);
      });
    };
    std::exception_ptr failure;
    try {
      downloadModel(job->model, progress, job->stop.get_token());
    } catch (...) {
      failure = std::current_exception();
    }
    loop.post([this, alive, job, failure] {
      if (!alive.expired()) downloadEnded(job, failure);
    });
  });
}

void AppModel::applyProgress(const std::shared_ptr<DownloadJob>& job) {
  // Cleared before reading: a report made after this read posts again.
  job->posted.store(false, std::memory_order_release);
  const std::int64_t done = job->done.load(std::memory_order_acquire);
  const std::int64_t total = job->total.load(std::memory_order_relaxed);
  if (job->generation != downloadGeneration_ || download_.modelID != job->model.id) return;
  if (download_.done == done && download_.total == total) return;
  download_.done = done;
  download_.total = total;
  notify(Field::download);
}

void AppModel::downloadEnded(const std::shared_ptr<DownloadJob>& job, std::exception_ptr failure) {
  if (job->removeWhenEnded) removeModel(job->model);
  if (job->generation != downloadGeneration_) return;
  downloadJob_.reset();
  if (!failure) {
    setModelID(job->model.id);
    download_ = DownloadState{};
    notify(Field::download);
    notify(Field::models);
    return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const Cancelled&) {
    download_ = DownloadState{};
  } catch (const ModelDownloadError& e) {
    if (e.kind() == ModelDownloadError::Kind::cancelled) {
      download_ = DownloadState{};
    } else {
      download_.error = e.what();
    }
  } catch (const std::exception& e) {
    download_.error = userSentence(e, "download");
  }
  notify(Field::download);
}

void AppModel::cancelDownload() {
  if (downloadJob_) {
    downloadJob_->stop.request_stop();
    downloadJob_.reset();
  }
  ++downloadGeneration_;
  download_ = DownloadState{};
  notify(Field::download);
}

void AppModel::stopDownloadQuietly() {
  if (downloadJob_) downloadJob_->stop.request_stop();
}

void AppModel::deleteModel(const VisionModel& model) {
  if (running_) {
    setLastError("Stop describing before you delete the model.");
    return;
  }
  engine_.run([captioner = captioner_] { captioner->unload(); });
  // The downloader must not write into a folder that is being removed: it is stopped first, and the
  // folder goes when it has let go.
  if (downloadJob_ && downloadJob_->model.id == model.id) {
    auto job = downloadJob_;
    cancelDownload();
    job->removeWhenEnded = true;
    return;
  }
  removeModel(model);
}

void AppModel::removeModel(const VisionModel& model) {
  try {
    store_.remove(model);
  } catch (const std::exception& e) {
    setLastError("Could not delete the model: " + userSentence(e, "models"));
  }
  notify(Field::models);
}

}  // namespace tavimond::app
