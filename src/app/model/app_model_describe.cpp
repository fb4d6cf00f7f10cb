// The describe run: a state machine on the loop. Each photo is one caption on the engine thread; its
// outcome comes back through the loop, where the record is looked up again by id before anything is
// stored. A stop request is read between photos; a cancellation (clearing the batch, quitting) also cuts
// the photo in progress short.

#include <stop_token>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "app/model/app_model.hpp"
#include "core/base/error.hpp"
#include "core/base/user_sentence.hpp"
#include "core/keywords/keywords.hpp"
#include "core/learning/keyword_ranker.hpp"
#include "core/suggest/suggestion_polish.hpp"
#include "core/text/text.hpp"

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

// A record the model has not captioned yet and the user has not written a caption for: new, failed, or
// edited only in its keywords (added to a series before describing it). Its keywords are the user's.
bool awaitsCaption(const PhotoRecord& record) {
  using Status = PhotoRecord::Status;
  if (record.status == Status::new_ || record.status == Status::failed) return true;
  return record.status == Status::edited && record.title.empty() && record.description.empty();
}

// The keywords of `keywords` that are not among `others`, in their order; spellings that the keyword
// rules make one keyword count as one.
std::vector<std::string> except(const std::vector<std::string>& keywords,
                                const std::vector<std::string>& others) {
  const auto key = [](std::string_view keyword) { return text::canonicalKey(Keywords::normalize(keyword)); };
  std::unordered_set<std::string> taken;
  for (const auto& keyword : others) taken.insert(key(keyword));
  std::vector<std::string> kept;
  for (const auto& keyword : keywords)
    if (!taken.contains(key(keyword))) kept.push_back(keyword);
  return kept;
}

// The record's keywords that a new caption keeps, in their order: those the user added since the
// model's last caption; all of them while the record awaits its first caption; none of a record the
// model never captioned whose words came from its file.
std::vector<std::string> usersKeywords(const PhotoRecord& record) {
  if (record.modelKeywords) return except(record.keywords, *record.modelKeywords);
  return awaitsCaption(record) ? record.keywords : std::vector<std::string>{};
}

// The user's keywords first, then the model's, each keyword once by the keyword rules, within the
// number a suggestion may carry.
std::vector<std::string> userKeywordsFirst(const std::vector<std::string>& user,
                                           const std::vector<std::string>& model) {
  std::vector<std::string> both = user;
  both.insert(both.end(), model.begin(), model.end());
  std::vector<std::string> kept = Keywords::clean(both, false).keywords;
  if (kept.size() > static_cast<std::size_t>(SuggestionPolish::maxKeywords))
    kept.resize(static_cast<std::size_t>(SuggestionPolish::maxKeywords));
  return kept;
}

}  // namespace

struct AppModel::DescribeRun {
  std::vector<Uuid> ids;
  bool force = false;
  VisionModel model;
  std::size_t next = 0;           // the position in `ids` of the next id to visit
  std::size_t started = 0;        // photos the engine was called for
  std::size_t startedBefore = 0;  // started photos before the one in progress
  std::size_t described = 0;      // photos whose caption was stored
  std::size_t failed = 0;         // photos the engine failed on
  std::string firstError;         // the engine's sentence for the first of them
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
      if (awaitsCaption(record)) list.push_back(record.id);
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

void AppModel::endWorkForQuit(std::function<void()> ended) {
  std::weak_ptr<bool> alive = life_;
  endRunForQuit([this, alive, ended = std::move(ended)]() mutable {
    if (alive.expired()) {
      if (ended) ended();
      return;
    }
    whenPhotosSaved([ended = std::move(ended)](const SavedFiles&) {
      if (ended) ended();
    });
  });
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
    if (!run->force && !awaitsCaption(record) &&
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
  // The user's keywords (a shoot's place added to the whole series, a word typed on the photo) stay
  // first; the model's own from an earlier caption give way to the new ones.
  const std::vector<std::string> users = usersKeywords(run->kept);
  if (!users.empty()) keywords = userKeywordsFirst(users, keywords);
  record.modelKeywords = except(keywords, users);
  record.title = std::move(suggestion.title);
  record.description = std::move(suggestion.description);
  record.keywords = std::move(keywords);
  record.removed = std::move(removed);
  record.showsPeople = suggestion.showsPeople;
  record.status = PhotoRecord::Status::described;
  record.error.reset();
  // A field the caption fills is no longer emptied; one it leaves empty stays as the user left it.
  record.emptied.title = record.emptied.title && record.title.empty();
  record.emptied.description = record.emptied.description && record.description.empty();
  record.emptied.keywords = record.emptied.keywords && record.keywords.empty();
  replaceRecord(*position, std::move(record));
  ++run->described;
}

void AppModel::storeFailure(const std::shared_ptr<DescribeRun>& run, const std::string& message) {
  if (run->failed++ == 0) run->firstError = message;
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
  const bool stopped = run->stop.stop_requested() || stopRequested_;
  // A run with failures says so: counted as described, they would be taken for success.
  const std::string failures = std::to_string(run->failed) + " failed. The first error: " + run->firstError;
  if (stopped && run->failed == 0) {
    setProgressText("Stopped after " + photoCount(n) + ".");
  } else if (stopped) {
    setProgressText("Stopped after " + photoCount(n) + "; " + std::to_string(run->described) +
                    " described, " + failures);
  } else if (run->failed == 0) {
    setProgressText("Described " + photoCount(n) + ". Check each one before you save.");
  } else {
    setProgressText("Described " + std::to_string(run->described) + " of " + photoCount(n) + "; " + failures);
  }
  auto onEnd = std::move(run->onEnd);
  for (auto& ended : onEnd) ended();
}

}  // namespace tavimond::app
