// The describe run: a state machine on the loop. Each photo is one caption on the engine thread; its
// outcome comes back through the loop, where the record is looked up again by id before anything is
// stored. A stop request is read between photos; a cancellation (clearing the batch, quitting) also cuts
// the photo in progress short.

#include <stop_token>
#include <utility>

#include "app/model/app_model.hpp"
#include "core/base/error.hpp"
#include "core/base/user_sentence.hpp"
#include "core/learning/keyword_ranker.hpp"

namespace tavimond::app {
namespace {

// The largest side, in pixels, of the image handed to the model.
constexpr double kCaptionMaxSide = 1024;

std::string photoCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " photo" : " photos");
}

bool sameWords(const PhotoRecord& a, const PhotoRecord& b) {
  return a.title == b.title && a.description == b.description && a.keywords == b.keywords;
}

}  // namespace

struct AppModel::DescribeRun {
  std::vector<Uuid> ids;
  bool force = false;
  VisionModel model;
  std::size_t next = 0;           // the position in `ids` of the next id to visit
  std::size_t started = 0;        // photos the engine was called for
  std::size_t startedBefore = 0;  // started photos before the one in progress
  PhotoRecord kept;               // the photo in progress as it was when its caption started
  std::stop_source stop;          // cancels the run and the caption in progress
  bool ended = false;
  std::vector<std::function<void()>> onEnd;
};

// What one caption gave: a suggestion, a failure's sentence, or nothing because it was cancelled.
struct AppModel::CaptionOutcome {
  enum class Kind { result, failure, cancelled };
  Kind kind = Kind::cancelled;
  Suggestion suggestion;
  std::string message;
};

void AppModel::addAndDescribe(std::vector<std::filesystem::path> paths) {
  add(std::move(paths), [this](std::vector<Uuid> added) {
    if (added.empty()) return;
    if (running_) {
      const std::size_t count = added.size();
      setProgressText("Added " + std::to_string(count) + " photo" + (count == 1 ? "" : "s") +
                      ". Describe them when this run ends.");
      return;
    }
    describe(std::move(added), false);
  });
}

void AppModel::describe(std::optional<std::vector<Uuid>> ids, bool force) {
  if (running_) return;
  const VisionModel chosen = model();
  if (!store_.isInstalled(chosen)) {
    setShowModelSetup(true);
    return;
  }
  std::vector<Uuid> list;
  if (ids) {
    list = std::move(*ids);
  } else {
    for (const auto& record : photos_) {
      if (record.status == PhotoRecord::Status::new_ || record.status == PhotoRecord::Status::failed)
        list.push_back(record.id);
    }
  }
  if (list.empty()) {
    setProgressText("Every photo is already described.");
    return;
  }
  auto run = std::make_shared<DescribeRun>();
  run->ids = std::move(list);
  run->force = force;
  run->model = chosen;
  run_ = run;
  stopRequested_ = false;
  setRunning(true);
  std::weak_ptr<bool> alive = life_;
  loop_.post([this, alive, run] {
    if (!alive.expired()) describeNext(run);
  });
}

void AppModel::stop() {
  if (!running_) return;
  stopRequested_ = true;
  setProgressText("Stopping after this photo...");
}

void AppModel::endRunForQuit(std::function<void()> ended) {
  if (!run_ || run_->ended) {
    if (ended) ended();
    return;
  }
  run_->stop.request_stop();
  if (ended) run_->onEnd.push_back(std::move(ended));
}

void AppModel::cancelRun() {
  if (!run_) return;
  run_->stop.request_stop();
  if (run_->ended) run_.reset();
}

void AppModel::rerank(const Uuid& id) {
  const auto position = index(id);
  if (!position) return;
  PhotoRecord record = photos_[*position];
  std::vector<std::string> ranked = KeywordRanker::rank(record.keywords, memory_, demand_);
  if (ranked == record.keywords) return;
  record.keywords = std::move(ranked);
  if (record.status != PhotoRecord::Status::new_) record.status = PhotoRecord::Status::edited;
  replaceRecord(*position, std::move(record));
}

void AppModel::describeNext(const std::shared_ptr<DescribeRun>& run) {
  while (run->next < run->ids.size()) {
    if (run->stop.stop_requested() || stopRequested_) break;
    const Uuid id = run->ids[run->next++];
    const auto position = index(id);
    if (!position) continue;
    const PhotoRecord& record = photos_[*position];
    if (!run->force &&
        (record.status == PhotoRecord::Status::edited || record.status == PhotoRecord::Status::saved))
      continue;
    run->startedBefore = run->started++;
    run->kept = record;
    captionInBackground(run, run->kept);
    setProgressText("Describing " + std::to_string(run->started) + " of " + std::to_string(run->ids.size()) +
                    ": " + run->kept.filename());
    return;
  }
  endRun(run);
}

void AppModel::captionInBackground(const std::shared_ptr<DescribeRun>& run, const PhotoRecord& record) {
  std::weak_ptr<bool> alive = life_;
  engine_.run([this, alive, run, captioner = captioner_, &loop = loop_,
               path = std::filesystem::path(record.path), hints = record.hints(), model = run->model,
               stop = run->stop.get_token()] {
    CaptionOutcome outcome;
    try {
      Captioner::Result result = captioner->caption(path, model, hints, kCaptionMaxSide, stop);
      // The engine answers a stop with what it had streamed: a caption cut short is no description.
      if (!stop.stop_requested()) {
        outcome.kind = CaptionOutcome::Kind::result;
        outcome.suggestion = std::move(result.suggestion);
      }
    } catch (const Cancelled&) {
    } catch (const std::exception& e) {
      if (!stop.stop_requested()) {
        outcome.kind = CaptionOutcome::Kind::failure;
        outcome.message = userSentence(e, "describe");
      }
    }
    loop.post([this, alive, run, outcome = std::move(outcome)]() mutable {
      if (!alive.expired()) captioned(run, std::move(outcome));
    });
  });
}

void AppModel::captioned(const std::shared_ptr<DescribeRun>& run, CaptionOutcome outcome) {
  switch (outcome.kind) {
    case CaptionOutcome::Kind::cancelled:
      // The photo in progress was cut short: neither stored nor counted.
      run->started = run->startedBefore;
      endRun(run);
      return;
    case CaptionOutcome::Kind::failure: storeFailure(run, outcome.message); break;
    case CaptionOutcome::Kind::result: storeSuggestion(run, std::move(outcome.suggestion)); break;
  }
  describeNext(run);
}

void AppModel::storeSuggestion(const std::shared_ptr<DescribeRun>& run, Suggestion suggestion) {
  std::vector<std::string> keywords = std::move(suggestion.keywords);
  std::vector<Suggestion::Removed> removed;
  const bool putBackGeneric = !dropGeneric();
  for (auto& entry : suggestion.removed) {
    if (putBackGeneric && entry.reason == Suggestion::Reason::generic) {
      keywords.push_back(std::move(entry.keyword));
    } else {
      removed.push_back(std::move(entry));
    }
  }
  if (rankKeywords()) keywords = KeywordRanker::rank(keywords, memory_, demand_);

  const auto position = index(run->kept.id);
  if (!position) return;
  PhotoRecord record = photos_[*position];
  // The user edited the record while the engine worked: their words win.
  if (!sameWords(record, run->kept)) return;
  record.title = std::move(suggestion.title);
  record.description = std::move(suggestion.description);
  record.keywords = std::move(keywords);
  record.removed = std::move(removed);
  record.showsPeople = suggestion.showsPeople;
  record.status = PhotoRecord::Status::described;
  record.error.reset();
  replaceRecord(*position, std::move(record));
}

void AppModel::storeFailure(const std::shared_ptr<DescribeRun>& run, const std::string& message) {
  const auto position = index(run->kept.id);
  if (!position) return;
  PhotoRecord record = photos_[*position];
  // A record the user edited during the call keeps its status: a failed one would be described again,
  // over the user's words, by the next run.
  if (!sameWords(record, run->kept)) return;
  record.status = PhotoRecord::Status::failed;
  record.error = message;
  replaceRecord(*position, std::move(record));
}

void AppModel::endRun(const std::shared_ptr<DescribeRun>& run) {
  run->ended = true;
  setRunning(false);
  const std::size_t n = run->started;
  if (run->stop.stop_requested() || stopRequested_) {
    setProgressText("Stopped after " + photoCount(n) + ".");
  } else {
    setProgressText("Described " + photoCount(n) + ". Check each one before you save.");
  }
  auto onEnd = std::move(run->onEnd);
  for (auto& ended : onEnd) ended();
}

}  // namespace tavimond::app
