/*
 * Sends queued jobs, one detached thread per running job, and keeps the list, its file and its
 * subscribers in step. Calls that add or release work end in pump, which starts what the limits
 * permit; run takes a job through transfer and send, its end is recorded, and run then frees its
 * place and pumps again. Shared state is guarded by lock_, which helpers such as find, save,
 * finish, pump and notify expect to be held. File reads and server traffic happen without it. A
 * further thread hands copies of the list to the subscribers.
 */
#include "core/upload/upload_queue.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <set>

#include "core/base/log.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/fs/file_lock.hpp"
#include "core/fs/private_entries.hpp"
#include "core/fs/temporary_file.hpp"
#include "core/text/text.hpp"
#include "core/upload/exit_mapping.hpp"
#include "core/upload/process_runner.hpp"
#include "core/upload/remote_listing.hpp"
#include "core/upload/system_transport.hpp"
#include "core/upload/upload_store.hpp"
#include "core/upload/with_retry.hpp"

namespace tavimond {

namespace {

using Case = UploadJob::State::Case;

// stat follows symbolic links, so a link gives the size of its target. Nothing is returned for any
// failure, not just for an absent file.
std::optional<std::int64_t> fileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

std::string bytesText(std::int64_t size) { return std::to_string(size) + " bytes"; }

// A text for the user and the log: a path in another encoding than UTF-8 with U+FFFD in place of
// each byte that does not read.
std::string shown(const std::string& text) { return text::wellFormedUtf8(text); }

// How long a folder listing may answer for a single file; sizeOnServer discards older hints.
constexpr auto kHintLife = std::chrono::minutes(1);

}  // namespace

const char* const UploadQueue::kSkippedText = "Already on the server at the same size.";
const char* const UploadQueue::kNotTriedAgainText =
    "Not tried again: the login was refused. Fix the password, then retry.";

std::string UploadQueue::noLoginText(const UploadAgency& agency) {
  return "No saved login for " + agency.name + ". Add the user name and password first.";
}

UploadTime UploadQueue::systemNow() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// The queue has to be owned by a shared_ptr: pump gives its threads weak_from_this(), which would
// be empty otherwise, and no run would begin.
std::shared_ptr<UploadQueue> UploadQueue::create(Options options) {
  return std::shared_ptr<UploadQueue>(new UploadQueue(std::move(options)));
}

std::shared_ptr<UploadQueue> UploadQueue::standard(const AppFolders& folders, Connections connections) {
  Options options;
  options.transport = std::make_shared<SystemTransport>(SystemTransport::standard(kQueueRetryDelays));
  options.storeFile = folders.uploads();
  options.logFile = folders.uploadLog();
  options.perAgencyLimit = 2;
  options.connections = std::move(connections);
  return create(std::move(options));
}

// Sweeping and loading wait until the lock file is held, because they would disturb the files of
// another queue. Without the lock this queue stays empty and starts nothing. A limit below 1 is
// raised to 1, or pump would pass over every job.
UploadQueue::UploadQueue(Options options) : options_(std::move(options)), verified_(std::filesystem::path()) {
  options_.perAgencyLimit = std::max(1, options_.perAgencyLimit);
  const auto lockPath = options_.storeFile.string() + ".lock";
  try {
    fs::createPrivateFolders(options_.storeFile.parent_path());
  } catch (const std::system_error&) {
    // The lock file cannot be made either: the queue is locked out and says so.
  }
  try {
    // The member keeps the lock for as long as the queue lives.
    if (auto held = fs::tryLockFile(lockPath)) lockFile_ = std::move(*held);
  } catch (const std::system_error&) {
    // Neither open nor lockable: locked out as when another queue holds it.
  }
  if (!lockFile_) {
    lockedOut_ = true;
    log::warning("upload",
                 "another upload queue uses " + options_.storeFile.string() + "; this one does nothing");
  } else {
    // What a killed program left: half-written queue files and the children's working folders.
    fs::sweepStaleTemporaries(options_.storeFile.parent_path());
    ProcessRunner::sweepStaleWorkFolders();
    jobs_ = UploadStore::load(options_.storeFile, options_.now());
    verified_ = VerifiedFiles(options_.storeFile.parent_path() / "upload-verified.json");
    // A transfer ends with the program that ran it, so a job stored as uploading goes back to
    // queued, its byte count at 0 and its attempts kept.
    for (UploadJob& job : jobs_) {
      if (job.state.kind == Case::uploading) job.state = UploadJob::State::queued();
    }
    // Jobs left from an earlier run of the program wait for resume() or another call that lifts
    // the pause; starting the program alone sends nothing.
    paused_ = std::any_of(jobs_.begin(), jobs_.end(), [](const UploadJob& job) { return job.isActive(); });
  }
  delivery_ = std::thread([this] { deliveries(); });
}

UploadQueue::~UploadQueue() {
  {
    // Set under the lock so that the delivery thread cannot test the flag, find it false and then
    // miss the wake-up that follows.
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (delivery_.joinable()) {
    if (delivery_.get_id() == std::this_thread::get_id()) {
      delivery_.detach();
    } else {
      delivery_.join();
    }
  }
}

std::vector<UploadJob> UploadQueue::jobs() const {
  std::lock_guard guard(lock_);
  return jobs_;
}

bool UploadQueue::paused() const {
  std::lock_guard guard(lock_);
  return paused_;
}

// The pointer leads into jobs_: it holds only under lock_ and until a job is added or erased.
UploadJob* UploadQueue::find(const Uuid& id) {
  const auto found =
      std::find_if(jobs_.begin(), jobs_.end(), [&](const UploadJob& job) { return job.id == id; });
  return found == jobs_.end() ? nullptr : &*found;
}

// Idle means that nothing is moving, not that nothing waits: a paused queue with queued jobs is
// idle once its runs have ended. running_ is tested besides the states because a run goes on after
// its job's end is recorded, while it clears what was left on the server.
bool UploadQueue::isIdle() const {
  const auto has = [&](Case kind) {
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [&](const UploadJob& job) { return job.state.kind == kind; });
  };
  if (has(Case::uploading) || !running_.empty()) return false;
  if (paused_ || lockedOut_) return true;
  return !has(Case::queued);
}

// Counts runs, not uploading states, so a job that has ended but is still cleaning up keeps its
// place within the agency's limit.
int UploadQueue::activeCount(UploadAgencyID agency) const {
  return static_cast<int>(std::count_if(running_.begin(), running_.end(),
                                        [&](const auto& entry) { return entry.second.agency == agency; }));
}

// Writes the whole list while the caller holds lock_, so two threads cannot store their versions
// in the wrong order.
void UploadQueue::save() {
  if (!lockedOut_) UploadStore::save(options_.storeFile, jobs_);
}

void UploadQueue::log(const UploadJob& job, const std::string& host, const std::string& outcome,
                      const std::string& detail) {
  if (lockedOut_) return;
  UploadStore::appendLog(options_.logFile, {options_.now(), UploadAgency::named(job.agency).name, host,
                                            shown(job.fileName()), shown(job.remotePath()), outcome, detail});
}

// Sets the fields only; saving, logging and notifying are left to the caller. The text is made
// well formed because it may quote a path in another encoding and goes into the JSON file.
void UploadQueue::finish(UploadJob& job, UploadJob::State state) {
  state.text = shown(state.text);
  job.state = std::move(state);
  job.finished = options_.now();
}

// Marks that there is news without copying the list, so a burst of calls, such as progress
// reports, can end in one delivery. waitUntilIdle waits on the same condition and is woken too.
void UploadQueue::notify() {
  deliveryPending_ = true;
  changed_.notify_all();
}

// Goes through the list once, in order, and starts each queued job that no rule holds back. A job
// passed over stays queued and is looked at again by a later pump, such as the one that ends each
// run. With a limit of 2 and three free photos for one agency, the first two start and the third
// finds a count of 2.
void UploadQueue::pump() {
  if (paused_ || lockedOut_) return;
  for (UploadJob& job : jobs_) {
    // A paused job is queued again while its old run is still ending; the running_ test keeps a
    // second run from starting beside it.
    if (job.state.kind != Case::queued || running_.contains(job.id)) continue;
    if (activeCount(job.agency) >= options_.perAgencyLimit) continue;
    // A CSV file goes out after the agency's photos: it waits while one is queued or uploading.
    // Photos that failed or were cancelled do not hold it back.
    if (job.kind == UploadJob::Kind::csv &&
        std::any_of(jobs_.begin(), jobs_.end(), [&](const UploadJob& other) {
          return other.kind == UploadJob::Kind::photo && other.agency == job.agency && other.isActive();
        })) {
      continue;
    }
    // Two transfers to one file on the server would each find the other's size there; a job's run
    // also owns the file while it removes what a stopped send left.
    if (std::any_of(jobs_.begin(), jobs_.end(), [&](const UploadJob& other) {
          return (other.state.kind == Case::uploading || running_.contains(other.id)) && other.id != job.id &&
                 other.agency == job.agency && other.remotePath() == job.remotePath();
        })) {
      continue;
    }
    // The same holds across agencies whose logins reach the same account (see claim()).
    if (const auto login = logins_.find(job.agency); login != logins_.end()) {
      // An agency is in logins_ only after claim() has seen its login. Until then the job starts,
      // and claim() itself finds the conflict and puts it back.
      const auto holder = claims_.find(claimKey(login->second, job));
      if (holder != claims_.end() && holder->second != job.id) continue;
    }
    // State and running entry are set before the thread exists and in the same hold of the lock as
    // the tests, so the next job in this loop already counts this one.
    job.state = UploadJob::State::uploading(0);
    ++job.attempts;
    Running& entry = running_[job.id] = Running{std::stop_source(), job.agency};
    // A weak reference lets the queue be destroyed before the thread begins, and the run is then
    // dropped. Once locked, it keeps the queue alive until the run has ended.
    std::weak_ptr<UploadQueue> weak = weak_from_this();
    std::thread([weak, id = job.id, stop = entry.stop.get_token()] {
      if (const auto self = weak.lock()) self->run(id, stop);
    }).detach();
  }
}

UploadJob UploadQueue::makePhotoJob(const std::filesystem::path& file, const UploadAgency& agency,
                                    const std::optional<FileFacts>& facts) const {
  UploadJob job;
  job.id = Uuid::random();
  job.path = file.string();
  job.agency = agency.id;
  job.kind = UploadJob::Kind::photo;
  job.remoteFolder = agency.remoteFolder;
  job.remoteName = file.filename().string();
  // The 0 of an unreadable file is not sent: enqueue turns such a job into a failed one.
  job.size = facts ? facts->size : 0;
  job.added = options_.now();
  return job;
}

// Adds one job per photo and agency, so 2 photos for 3 agencies give up to 6 ids. A refused photo
// is added as a failed job, whose text gives the reason, and its id is returned too. A photo
// already active for the agency is left out.
std::vector<Uuid> UploadQueue::enqueue(const std::vector<std::filesystem::path>& files,
                                       const std::vector<UploadAgencyID>& agencies) {
  if (lockedOut_ || files.empty() || agencies.empty()) return {};
  // Header reads happen before the lock is taken.
  std::vector<std::optional<FileFacts>> facts;
  for (const auto& file : files) facts.push_back(options_.facts(file));
  std::vector<Uuid> ids;
  std::lock_guard guard(lock_);
  for (UploadAgencyID agencyId : agencies) {
    const UploadAgency& agency = UploadAgency::named(agencyId);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::filesystem::path& file = files[i];
      const auto same = [&](const UploadJob& job) {
        return job.kind == UploadJob::Kind::photo && job.agency == agencyId && job.path == file.string();
      };
      // The search in ids catches a photo given twice in one call when its first job was refused
      // and so is already finished. Without it the second would erase the first, and the returned
      // list would name a job that no longer exists.
      const bool duplicate = std::any_of(jobs_.begin(), jobs_.end(), [&](const UploadJob& job) {
        return same(job) && (job.isActive() || std::find(ids.begin(), ids.end(), job.id) != ids.end());
      });
      if (duplicate) continue;
      // One job per photo and agency: the new one takes the place of the photo's finished one.
      std::erase_if(jobs_, same);
      UploadJob job = makePhotoJob(file, agency, facts[i]);
      std::optional<std::string> refusal;
      // The order decides which reason is shown: the agency's support, the file itself, then a
      // clash of names. The middle branch is empty because its condition has already stored the
      // sentence. The clash is refused because /a/1.jpg and /b/1.jpg would end as one file on the
      // server.
      if (!agency.supported()) {
        refusal = agency.support.reason;
      } else if ((refusal = UploadPreflight::refusal(job.remoteName, facts[i], agency))) {
      } else if (std::any_of(jobs_.begin(), jobs_.end(), [&](const UploadJob& other) {
                   return other.agency == agencyId && other.remoteFolder == job.remoteFolder &&
                          other.remoteName == job.remoteName && other.path != job.path &&
                          (other.isActive() || other.state.kind == Case::verified);
                 })) {
        refusal = "another file of this name is going to " + agency.name + ".";
      }
      if (refusal) finish(job, UploadJob::State::failed("Not sent: " + *refusal));
      ids.push_back(job.id);
      jobs_.push_back(std::move(job));
    }
  }
  // New work also lifts a pause for the older jobs. Saving comes before pump, so the new jobs are
  // on disk before a thread starts on them.
  paused_ = false;
  save();
  pump();
  notify();
  return ids;
}

// Neither duplicates nor preflight limits are tested: each accepted call adds a job. A file that
// cannot be read gets size 0 here and fails later, in transfer.
std::optional<Uuid> UploadQueue::enqueueCSV(UploadAgencyID agencyId, const std::filesystem::path& file) {
  const UploadAgency& agency = UploadAgency::named(agencyId);
  if (lockedOut_ || !agency.csvUpload || !agency.supported()) return std::nullopt;
  UploadJob job;
  job.id = Uuid::random();
  job.path = file.string();
  job.agency = agencyId;
  job.kind = UploadJob::Kind::csv;
  job.remoteFolder = agency.csvUpload->folder;
  job.remoteName = agency.csvUpload->csv.fileName();
  job.size = fileSize(job.path).value_or(0);
  job.added = options_.now();
  std::lock_guard guard(lock_);
  jobs_.push_back(job);
  paused_ = false;
  save();
  pump();
  notify();
  return job.id;
}

void UploadQueue::resume() {
  std::lock_guard guard(lock_);
  paused_ = false;
  pump();
  notify();
}

// Runs are only asked to stop. Each later puts its own job back to queued in interrupted(), which
// tells a pause from a cancel by the mark left here.
void UploadQueue::pause() {
  std::lock_guard guard(lock_);
  paused_ = true;
  for (auto& [id, entry] : running_) {
    interrupts_[id] = Interrupt::pause;
    entry.stop.request_stop();
  }
  notify();
}

void UploadQueue::cancel(const Uuid& id) {
  std::lock_guard guard(lock_);
  UploadJob* job = find(id);
  if (!job) return;
  if (const auto entry = running_.find(id); entry != running_.end()) {
    // Overwrites the mark of an earlier pause, so a job cancelled while it is still stopping is
    // not queued again. Its run records the end.
    interrupts_[id] = Interrupt::cancel;
    entry->second.stop.request_stop();
    return;
  }
  if (job->isFinished()) return;
  finish(*job, UploadJob::State::cancelled());
  save();
  notify();
}

// Works from a copy because cancel takes the lock itself. A job that ends in between is left as it
// is by cancel's own tests.
void UploadQueue::cancelAll() {
  std::vector<Uuid> ids;
  for (const UploadJob& job : jobs()) {
    if (!job.isFinished()) ids.push_back(job.id);
  }
  for (const Uuid& id : ids) cancel(id);
}

void UploadQueue::retry(const Uuid& id) {
  const auto retryable = [](const UploadJob* job) {
    return job && (job->state.kind == Case::failed || job->state.kind == Case::cancelled);
  };
  std::optional<UploadJob> copy;
  {
    std::lock_guard guard(lock_);
    if (UploadJob* job = find(id); retryable(job)) copy = *job;
  }
  if (!copy) return;
  std::optional<FileFacts> facts;
  if (copy->kind == UploadJob::Kind::photo) facts = options_.facts(copy->path);

  // The job may have been cleared or retried by another call while its file was read, so it is
  // looked up and tested afresh.
  std::lock_guard guard(lock_);
  UploadJob* job = find(id);
  if (!retryable(job)) return;
  // A photo changed since the last attempt is judged as it is now. A refusal replaces the old
  // reason and leaves the job failed, even if it had been cancelled before.
  if (job->kind == UploadJob::Kind::photo) {
    job->size = facts ? facts->size : 0;
    const UploadAgency& agency = UploadAgency::named(job->agency);
    std::optional<std::string> refusal = agency.supported()
                                             ? UploadPreflight::refusal(job->remoteName, facts, agency)
                                             : std::optional<std::string>(agency.support.reason);
    if (refusal) {
      job->state = UploadJob::State::failed("Not sent: " + *refusal);
      save();
      notify();
      return;
    }
  }
  job->state = UploadJob::State::queued();
  job->attempts = 0;
  job->finished.reset();
  paused_ = false;
  save();
  pump();
  notify();
}

void UploadQueue::retryFailed() {
  std::vector<Uuid> ids;
  for (const UploadJob& job : jobs()) {
    if (job.state.kind == Case::failed) ids.push_back(job.id);
  }
  for (const Uuid& id : ids) retry(id);
}

// A cleared job may still have a run that is cleaning up. That run works on its own copy and looks
// the job up by id, so it copes with finding it gone.
void UploadQueue::clearFinished() {
  std::lock_guard guard(lock_);
  if (lockedOut_) return;
  std::erase_if(jobs_, [](const UploadJob& job) { return job.isFinished(); });
  save();
  notify();
}

// notify() brings the new subscriber the current list without waiting for a change; the others
// receive that delivery as well.
std::uint64_t UploadQueue::subscribe(Subscriber subscriber) {
  std::lock_guard guard(lock_);
  const std::uint64_t id = nextSubscription_++;
  subscribers_[id] = std::move(subscriber);
  notify();
  return id;
}

// The locks are taken in the order deliveries() uses, or the two could block each other for good.
// Called from another thread, this returns only when no delivery is under way, and later ones no
// longer see the subscriber.
void UploadQueue::unsubscribe(std::uint64_t subscription) {
  std::lock_guard delivering(deliveryLock_);
  std::lock_guard guard(lock_);
  subscribers_.erase(subscription);
}

void UploadQueue::waitUntilIdle() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return isIdle(); });
}

void UploadQueue::deliveries() {
  for (;;) {
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [this] { return deliveryPending_ || stopping_; });
      if (stopping_) return;
    }
    // Taken before the callbacks are copied, not after: otherwise unsubscribe could return in
    // between and its subscriber would still be called.
    std::lock_guard delivering(deliveryLock_);
    std::vector<UploadJob> list;
    std::vector<Subscriber> callbacks;
    {
      std::lock_guard guard(lock_);
      if (!deliveryPending_) continue;
      deliveryPending_ = false;
      list = jobs_;  // one copy per delivery, however many changes it covers
      for (const auto& [id, subscriber] : subscribers_) callbacks.push_back(subscriber);
    }
    // Called without lock_, so a callback may use calls that take it, such as jobs() or cancel(),
    // and a slow one does not hold up the transfers.
    for (const Subscriber& callback : callbacks) callback(list);
  }
}

void UploadQueue::conclude(const Uuid& id, UploadJob::State state, const std::string& host,
                           const std::string& outcome, const std::string& detail) {
  std::lock_guard guard(lock_);
  concludeLocked(id, std::move(state), host, outcome, detail);
}

// Needs lock_ held. State, log line, queue file and news follow in one hold, so other threads do
// not see the end half recorded. A job no longer in the list is passed over, in the log too.
void UploadQueue::concludeLocked(const Uuid& id, UploadJob::State state, const std::string& host,
                                 const std::string& outcome, const std::string& detail) {
  UploadJob* job = find(id);
  if (!job) return;
  finish(*job, std::move(state));
  log(*job, host, outcome, detail);
  save();
  // Told at once: the run may still clear what a stopped send left before it ends.
  notify();
}

// A pause returns the job to the queue without a log line; running_ still holds it, so pump leaves
// it alone until this run is over. Any other stop, also one without a mark, ends as cancelled.
void UploadQueue::interrupted(const Uuid& id, const std::string& host) {
  {
    std::lock_guard guard(lock_);
    UploadJob* job = find(id);
    if (!job) return;
    const auto interrupt = interrupts_.find(id);
    if (interrupt != interrupts_.end() && interrupt->second == Interrupt::pause) {
      job->state = UploadJob::State::queued();
      save();
      notify();
      return;
    }
  }
  conclude(id, UploadJob::State::cancelled(), host, "cancelled", "");
}

// An equal size is enough unless this queue has a record of what it sent there; then the local
// file must match that record. A photo edited without a change of size, 5000000 bytes before and
// after, is thus sent again. The file is read after lock_ is released.
bool UploadQueue::alreadyThere(const UploadJob& job, const std::string& host, std::int64_t size,
                               const std::optional<std::int64_t>& onServer) {
  if (onServer != size) return false;
  std::optional<VerifiedFiles::Copy> sent;
  {
    std::lock_guard guard(lock_);
    sent = verified_.find(job.agency, host, job.remotePath());
  }
  if (!sent) return true;  // not ours to judge: the size decides
  return VerifiedFiles::of(job.path) == sent;
}

// One folder listing serves all waiting photos of the same agency and folder: the job that asks
// leaves a hint for each, and the others use theirs instead of asking the server. For 100 queued
// photos one listing can replace up to 100 single checks. A hint is used once and only for the
// login it was made with.
std::optional<std::int64_t> UploadQueue::sizeOnServer(const UploadJob& job,
                                                      const UploadConnection& connection, std::int64_t size,
                                                      const std::stop_token& stop) {
  const std::string login = connection.description();
  // Needs lock_ held. The hint is removed before it is judged, so one that is too old or made for
  // another login does not turn up again.
  const auto take = [&]() -> std::optional<SizeHint> {
    const auto found = hints_.find(job.id);
    if (found == hints_.end()) return std::nullopt;
    SizeHint hint = std::move(found->second);
    hints_.erase(found);
    if (hint.login != login || std::chrono::steady_clock::now() - hint.made > kHintLife) return std::nullopt;
    return hint;
  };
  std::optional<SizeHint> hint;
  {
    std::lock_guard guard(lock_);
    hint = take();
  }
  if (!hint) {
    std::optional<std::map<std::string, std::int64_t>> listing;
    bool answered = true;
    try {
      listing = options_.transport->folderSizes(connection, job.remoteFolder, stop);
    } catch (const TransportError& error) {
      // A passing fault is left to the single check below and its retries.
      if (!error.isTransient() || error.kind() == TransportError::Kind::cancelled) throw;
      answered = false;
    }
    // A listing that does not read whole is not asked for again for these jobs: they are checked singly.
    if (answered) {
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard guard(lock_);
      std::erase_if(hints_, [&](const auto& entry) { return now - entry.second.made > kHintLife; });
      for (const UploadJob& other : jobs_) {
        // Only jobs that have not started share the answer; a running one makes its own check and
        // may already be writing its file.
        const bool waiting = other.state.kind == Case::queued && !running_.contains(other.id);
        if (other.kind != UploadJob::Kind::photo || other.agency != job.agency ||
            other.remoteFolder != job.remoteFolder || (other.id != job.id && !waiting)) {
          continue;
        }
        // A name a listing may not show as it is (RemoteListing::shows) is checked singly.
        SizeHint& made =
            hints_[other.id] = {login, listing && RemoteListing::shows(other.remoteName), std::nullopt, now};
        // Listed without a size says that the file is not in the folder, which is an answer. Not
        // listed says that the listing cannot tell.
        if (!made.listed) continue;
        if (const auto entry = listing->find(other.remoteName); entry != listing->end())
          made.size = entry->second;
      }
      hint = take();
    }
  }
  // A different size, or none, already means that the file must be sent: a hint of 4800000 for a
  // local 5000000 is returned as it is. An equal size would lead to a skip, so it is confirmed by
  // the single check below.
  if (hint && hint->listed && hint->size != size) {
    // A photo this queue verified there is never sent again on a listing's word alone.
    std::lock_guard guard(lock_);
    if (!verified_.find(job.agency, connection.host, job.remotePath())) return hint->size;
  }
  return options_.transport->remoteSize(connection, job.remoteFolder, job.remoteName, stop);
}

// Works on a copy of the job so that the transfer runs without the lock. Claim, running entry and
// interrupt mark go together, after transfer has finished its clean-up; only then can pump start a
// job that waited for this file or this place.
void UploadQueue::run(const Uuid& id, std::stop_token stop) {
  std::optional<UploadJob> job;
  {
    std::lock_guard guard(lock_);
    if (UploadJob* found = find(id)) job = *found;
  }
  if (job) transfer(*job, stop);
  std::lock_guard guard(lock_);
  std::erase_if(claims_, [&](const auto& entry) { return entry.second == id; });
  running_.erase(id);
  interrupts_.erase(id);
  pump();
  notify();
}

// Takes the steps in order: login, claim, local size, check on the server, send. Each way out
// records an end for the job, except a pause or a lost claim, which put it back to queued.
void UploadQueue::transfer(const UploadJob& job, const std::stop_token& stop) {
  const UploadAgency& agency = UploadAgency::named(job.agency);
  std::optional<UploadConnection> connection;
  // Stands in the log until the login gives the host actually used.
  std::string host = agency.host.value_or("");
  // What a send that does not finish may leave on the server is removed only when its trace shows
  // that the server began to take the file, and what it held before by a check in the same session
  // (see removeRemains).
  std::optional<std::int64_t> size;
  SendTrace trace;
  const auto cleanUp = [&] {
    // connection and size are filled as the steps below succeed, so a failure before the send
    // makes this do nothing.
    if (trace.stored && trace.beforeKnown && connection && size && job.kind == UploadJob::Kind::photo)
      removeRemains(job, *connection, *size, trace.before);
  };
  try {
    connection = options_.connections ? options_.connections(job.agency, stop) : std::nullopt;
    if (!connection) {
      conclude(job.id, UploadJob::State::failed(noLoginText(agency)), host, "failed", "no login");
      return;
    }
    host = connection->host;
    if (!claim(job, connection->description())) return;
    size = fileSize(job.path);
    if (!size) {
      conclude(job.id, UploadJob::State::failed("The file is no longer at " + job.path + "."), host, "failed",
               "local file missing");
      return;
    }
    {
      // Replaces the size noted when the job was queued. The server check and the record of the
      // sent file use this same value.
      std::lock_guard guard(lock_);
      if (UploadJob* found = find(job.id)) found->size = *size;
    }
    // A CSV file keeps its name whatever its content: it is always sent.
    if (job.kind == UploadJob::Kind::photo &&
        alreadyThere(job, host, *size, sizeOnServer(job, *connection, *size, stop))) {
      conclude(job.id, UploadJob::State::skipped(kSkippedText), host, "skipped", bytesText(*size));
      return;
    }
    send(job, *connection, *size, stop, trace);
  } catch (const Cancelled&) {
    interrupted(job.id, host);
    cleanUp();
  } catch (const TransportError& error) {
    // A stopped transfer may come back as another kind of error. The stop that was asked for takes
    // precedence, so the job is not logged as failed.
    if (error.kind() == TransportError::Kind::cancelled || stop.stop_requested()) {
      interrupted(job.id, host);
      cleanUp();
      return;
    }
    fail(job, host, error);
    using Kind = TransportError::Kind;
    // These kinds can arise after the server has begun to take the file. For the others nothing is
    // removed.
    const Kind kind = error.kind();
    if (kind == Kind::interrupted || kind == Kind::timeout || kind == Kind::verifyFailed ||
        kind == Kind::quota)
      cleanUp();
  } catch (const std::exception& error) {
    if (stop.stop_requested()) {
      interrupted(job.id, host);
      cleanUp();
    } else {
      conclude(job.id, UploadJob::State::failed(error.what()), host, "failed", "error");
    }
  }
}

void UploadQueue::send(const UploadJob& job, const UploadConnection& connection, std::int64_t size,
                       const std::stop_token& stop, SendTrace& trace) {
  const Uuid id = job.id;
  // A report that arrives after the job has left the uploading state is dropped, or it would put
  // bytes into a finished job. Progress goes to the subscribers and is not saved.
  const auto progress = [this, id](std::int64_t bytes) {
    std::lock_guard guard(lock_);
    UploadJob* found = find(id);
    if (!found || found->state.kind != Case::uploading) return;
    found->state.bytes = bytes;
    notify();
  };
  // Hashed alongside the transfer, from the file as it starts to go out.
  const bool photo = job.kind == UploadJob::Kind::photo;
  auto hashing = std::async(std::launch::async, [path = job.path, photo] {
    return photo ? VerifiedFiles::of(path) : std::nullopt;
  });
  // What a listing said of this file no longer holds once it is being written, nor after (for every
  // agency that uses the same login).
  const std::string login = connection.description();
  forgetListings(job, login);
  try {
    options_.transport->send(connection, job.path, job.remoteFolder, job.remoteName, progress, stop, &trace);
  } catch (...) {
    forgetListings(job, login);
    hashing.wait();
    throw;
  }
  const auto copy = hashing.get();
  std::lock_guard guard(lock_);
  // Forgotten a second time because a listing taken while the file was going out may have left a
  // hint with a partial size.
  forgetListingsLocked(job, login);
  // A file that went from 5000000 to 5000100 bytes before it was hashed leaves no new record,
  // since the hash may not describe what was sent. A CSV file has no copy and is not recorded.
  if (copy && copy->size == size) verified_.record(job.agency, connection.host, job.remotePath(), *copy);
  concludeLocked(id, UploadJob::State::verified(), connection.host, "verified", bytesText(size));
}

std::string UploadQueue::claimKey(const std::string& login, const UploadJob& job) {
  return login + '\n' + job.remotePath();
}

bool UploadQueue::claim(const UploadJob& job, const std::string& login) {
  std::lock_guard guard(lock_);
  // Kept after the run, even if the claim is lost: pump needs it to hold back later jobs for the
  // same file.
  logins_[job.agency] = login;
  // try_emplace leaves an existing entry alone, so the first job to arrive keeps the file until
  // its run ends.
  const auto [entry, made] = claims_.try_emplace(claimKey(login, job), job.id);
  if (made || entry->second == job.id) return true;
  // Another agency's job sends to this file over the same login: this one waits, queued, until that
  // run ends (pump() knows the login now), and then finds the file there.
  if (UploadJob* found = find(job.id); found && found->state.kind == Case::uploading) {
    found->state = UploadJob::State::queued();
    // pump counted an attempt when it started this run, but nothing was tried, so it is taken
    // back: 1 becomes 0.
    found->attempts = std::max(0, found->attempts - 1);
    notify();
  }
  return false;
}

void UploadQueue::fail(const UploadJob& job, const std::string& host, const TransportError& error) {
  // The agency's waiting jobs end in the same hold of the lock as this job: a job ending meanwhile on
  // another thread must not start one of them first.
  std::lock_guard guard(lock_);
  // With one login refused and 40 jobs waiting, all 41 end here instead of 40 more logins being
  // tried. The waiting ones get no log line and reach the queue file through the save in
  // concludeLocked.
  if (const auto others = agencyWideText(error)) {
    for (UploadJob& other : jobs_) {
      if (other.id != job.id && other.agency == job.agency && other.state.kind == Case::queued &&
          !running_.contains(other.id)) {
        finish(other, UploadJob::State::failed(*others));
      }
    }
  }
  concludeLocked(job.id, UploadJob::State::failed(error.what()), host, "failed",
                 std::string(TransportError::id(error.kind())));
}

// Tells whether the agency's other jobs would meet the same error: a refused login, a full account
// or a server out of reach. Nothing means that this job fails alone.
std::optional<std::string> UploadQueue::agencyWideText(const TransportError& error) {
  switch (error.kind()) {
    case TransportError::Kind::loginFailed: return kNotTriedAgainText;
    // The server's line may name the photo it refused ("552 Quota exceeded: [p02.jpg] won't be
    // saved"): the others are told in the program's own words.
    case TransportError::Kind::quota: return std::string(TransportError::sentence(error.kind()));
    default: break;
  }
  if (ExitMapping::unreachable(error)) return error.what();
  return std::nullopt;
}

// Runs after the job's end has been recorded, so a failure here changes nothing about the job and
// is only written to the program's log.
void UploadQueue::removeRemains(const UploadJob& job, const UploadConnection& connection, std::int64_t size,
                                const std::optional<std::int64_t>& before) {
  try {
    // Not the job's stop, which has already been asked for: a cleanup is short and ends on its own.
    options_.transport->removeRemains(connection, job.remoteFolder, job.remoteName, size, before, {});
  } catch (const std::exception& error) {
    log::warning("upload", "what an unfinished upload left on " + connection.host + " (" +
                               shown(job.remotePath()) + ") could not be removed: " + error.what());
  }
}

void UploadQueue::forgetListings(const UploadJob& job, const std::string& login) {
  std::lock_guard guard(lock_);
  forgetListingsLocked(job, login);
}

// Needs lock_ held. Matches by login and remote path, not by agency, because agencies that share a
// login share the file. Hints of jobs no longer in the list go as well.
void UploadQueue::forgetListingsLocked(const UploadJob& job, const std::string& login) {
  std::erase_if(hints_, [&](const auto& entry) {
    const UploadJob* other = find(entry.first);
    return !other || (entry.second.login == login && other->remotePath() == job.remotePath());
  });
}

}  // namespace tavimond
