/*
 * Runs one upload window's state: the typed logins, what the keyring holds for them, connection
 * tests and the queue's job list. Edits go from the drafts into the account book, from which the
 * queue and the tests take their logins. Keyring, network and CSV work runs on the pool; each task
 * takes copies, holds the model weakly and posts its result to the loop, where the model's fields
 * change and listeners hear which field did. Job lists come back from the queue through one
 * subscription. Book and queue belong to the session and are shared between windows.
 */
#include "app/upload/upload_model.hpp"

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/base/log.hpp"
#include "core/export/csv_export.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/upload/bounded_secret_backend.hpp"
#include "core/upload/system_transport.hpp"
#include "core/uuid/uuid.hpp"

namespace tavimond::app {
namespace {

// The settings are found again by these exact strings, so a changed prefix or agency id would lose
// the hosts and user names already remembered.
std::string hostKey(UploadAgencyID agency) {
  return "tavimond.upload.host." + std::string(UploadAgencyIDs::id(agency));
}
std::string userKey(UploadAgencyID agency) {
  return "tavimond.upload.user." + std::string(UploadAgencyIDs::id(agency));
}

}  // namespace

// A connection test shows this too when no password is typed and the keyring has none for the
// login.
const char* const UploadModel::kMissingFieldsText = "Enter the host, user name and password first.";
const char* const UploadModel::kSavedText = "Saved in your keyring.";
const char* const UploadModel::kRemovedText = "Removed from your keyring.";
const char* const UploadModel::kTestingText = "Testing...";
const char* const UploadModel::kLockedOutText = "Another copy of Tavimond is using the upload queue.";

// Only 1 takes the singular: 0 gives "0 items", 1 gives "1 item".
std::string UploadModel::loggedInText(std::size_t entries) {
  return "Logged in. " + std::to_string(entries) + (entries == 1 ? " item" : " items") +
         " in the upload folder.";
}

// Construction has two steps because `start` needs weak_from_this(), which yields nothing until a
// shared_ptr owns the model. Lookups and the subscription therefore cannot begin in the
// constructor.
std::shared_ptr<UploadModel> UploadModel::create(std::vector<std::filesystem::path> files,
                                                 std::vector<ExportItem> exportItems, AppFolders folders,
                                                 Services services) {
  std::shared_ptr<UploadModel> model(
      new UploadModel(std::move(files), std::move(exportItems), std::move(folders), std::move(services)));
  model->start();
  return model;
}

UploadModel::UploadModel(std::vector<std::filesystem::path> files, std::vector<ExportItem> exportItems,
                         AppFolders folders, Services services)
    : files_(std::move(files)),
      exportItems_(std::move(exportItems)),
      folders_(std::move(folders)),
      services_(std::move(services)) {
  // Book and queue are made only when the session has none, so a later window on the same session
  // sees the same logins and jobs.
  UploadSession& session = services_.session;
  if (!session.book) {
    session.book = std::make_shared<UploadAccountBook>(
        CredentialStore(folders_,
                        std::make_shared<BoundedSecretBackend>(services_.secrets, services_.keyringWait)),
        UploadAccountBook::programTestPort());
  }
  book_ = session.book;
  if (!session.queue) {
    // Captures the book rather than the model, so the queue can still resolve logins after the
    // window that made it has closed.
    UploadQueue::Connections connections = [book = book_](UploadAgencyID agency, std::stop_token) {
      return book->connection(agency);
    };
    session.queue = services_.makeQueue ? services_.makeQueue(folders_, std::move(connections))
                                        : UploadQueue::standard(folders_, std::move(connections));
  }
  queue_ = session.queue;
  tester_ =
      services_.tester ? services_.tester : std::make_shared<SystemTransport>(SystemTransport::standard({}));

  for (const UploadAgency& row : UploadAgency::all()) {
    if (!row.supported()) continue;
    UploadAccountDraft draft;
    // A remembered host wins over the agency's own one, and with neither the field starts empty.
    // The password starts empty too, as the settings hold none.
    draft.host = services_.settings.text(hostKey(row.id)).value_or(row.host.value_or(""));
    draft.username = services_.settings.text(userKey(row.id)).value_or("");
    // A login an earlier window put into the book stays there (with its typed password, which its
    // queued jobs still need) until this window's user edits it.
    if (const auto earlier = book_->draft(row.id);
        earlier &&
        UploadAccountBook::trimmedHost(earlier->host) == UploadAccountBook::trimmedHost(draft.host) &&
        earlier->username == draft.username) {
      // Marking the draft as copied makes `copyToBook` pass over it. Otherwise this window's
      // draft, whose password is empty, would replace the earlier one and take the typed password
      // from jobs still waiting.
      copied_[row.id] = draft;
    }
    drafts_[row.id] = draft;
  }
  copyToBook();
}

// Only the subscription ends here. Pool tasks still under way find the weak pointer empty when
// they post back and drop their result.
UploadModel::~UploadModel() {
  if (subscription_) queue_->unsubscribe(*subscription_);
}

void UploadModel::start() {
  followLogins();  // the window shows at once; the keyring answers later
  jobs_ = queue_->jobs();
  paused_ = queue_->paused();
  // Jobs found in a paused queue when the window opens wait for the user's word. The flag falls on
  // `resume`, on a new upload, or once the list is empty.
  waitingToResume_ = paused_ && !jobs_.empty();
  std::weak_ptr<UploadModel> weak = weak_from_this();
  // Held weakly because the queue keeps the callback: a shared pointer in it would make the queue
  // own itself and never be destroyed.
  std::weak_ptr<UploadQueue> queue = queue_;
  EventLoop& loop = services_.loop;
  // One delivery waits on the GUI thread at a time, holding the newest list: a GUI thread slower than
  // the queue's progress reports skips lists instead of piling them up.
  struct Waiting {
    std::mutex lock;
    std::optional<std::pair<std::vector<UploadJob>, bool>> newest;
  };
  const auto waiting = std::make_shared<Waiting>();
  subscription_ = queue_->subscribe([weak, queue, &loop, waiting](const std::vector<UploadJob>& jobs) {
    const auto owner = queue.lock();
    const bool paused = owner && owner->paused();
    {
      std::lock_guard guard(waiting->lock);
      // A full slot means a delivery is already on its way. With three reports before the loop
      // gets to run, the first posts, the other two only replace the content, and the one delivery
      // shows the third.
      const bool posted = waiting->newest.has_value();
      waiting->newest.emplace(jobs, paused);
      if (posted) return;
    }
    loop.post([weak, waiting] {
      std::optional<std::pair<std::vector<UploadJob>, bool>> newest;
      {
        std::lock_guard guard(waiting->lock);
        // Emptying the slot lets the next report post again. The lock is released before
        // `delivered` runs, so slow listeners do not hold up the thread that reports.
        newest.swap(waiting->newest);
      }
      if (const auto self = weak.lock(); self && newest)
        self->delivered(std::move(newest->first), newest->second);
    });
  });
}

std::uint64_t UploadModel::listen(Listener listener) {
  listeners_.emplace(nextListener_, std::move(listener));
  return nextListener_++;
}

void UploadModel::unlisten(std::uint64_t id) { listeners_.erase(id); }

// Because the round goes over a copy, a listener removed during it is still called once more, and
// one added during it first hears the next change.
void UploadModel::changed(Field field) {
  const auto listeners = listeners_;  // a listener may add or remove listeners
  for (const auto& [id, listener] : listeners) listener(field);
}

void UploadModel::setNote(UploadAgencyID agency, std::string text) {
  notes_[agency] = std::move(text);
  changed(Field::notes);
}

void UploadModel::copyToBook() {
  // Only what this window changed: the book is shared with the other windows.
  for (const auto& [agency, draft] : drafts_) {
    // An agency without an entry in `copied_` counts as changed. `loginForgotten` relies on this
    // to force a copy.
    const auto copied = copied_.find(agency);
    if (copied != copied_.end() && copied->second == draft) continue;
    book_->set(agency, draft);
    copied_[agency] = draft;
  }
}

// The book gets the drafts before any listener runs, so a listener that starts a test or an upload
// already works with the new login. The keyring state follows last, with its own notification.
void UploadModel::setDrafts(std::map<UploadAgencyID, UploadAccountDraft> drafts) {
  drafts_ = std::move(drafts);
  copyToBook();
  changed(Field::drafts);
  followLogins();
}

void UploadModel::setDraft(UploadAgencyID agency, UploadAccountDraft draft) {
  auto drafts = drafts_;
  drafts[agency] = std::move(draft);
  setDrafts(std::move(drafts));
}

void UploadModel::setSelected(std::set<UploadAgencyID> agencies) {
  selected_ = std::move(agencies);
  changed(Field::selected);
}

void UploadModel::setSendCSV(std::set<UploadAgencyID> agencies) {
  sendCSV_ = std::move(agencies);
  changed(Field::sendCSV);
}

// The login in the form used for the keyring. An agency without a draft gives two empty strings,
// which `lookUp` answers without asking the keyring.
std::pair<std::string, std::string> UploadModel::loginOf(UploadAgencyID agency) const {
  const auto draft = drafts_.find(agency);
  if (draft == drafts_.end()) return {};
  return {UploadAccountBook::trimmedHost(draft->second.host), draft->second.username};
}

// Asks the keyring for the agency's present login, with at most one request per agency under way.
// An incomplete login is answered on the spot as not saved.
void UploadModel::lookUp(UploadAgencyID agency) {
  if (asking_.contains(agency)) return;  // its answer looks again when the login changed meanwhile
  const auto [host, username] = loginOf(agency);
  if (host.empty() || username.empty()) {
    looked_[agency] = {host, username, Keyring::none};
    return;
  }
  asking_.insert(agency);
  std::weak_ptr<UploadModel> weak = weak_from_this();
  EventLoop& loop = services_.loop;
  // The loop is captured by reference and must outlive the task; the model need not. Host and user
  // name travel with the answer, so that it can be told later which login it belongs to.
  services_.pool.run([weak, &loop, book = book_, agency, host, username] {
    Lookup answer{host, username, Keyring::none};
    try {
      if (book->credentials().load(host, username)) answer.answer = Keyring::saved;
    } catch (const CredentialStore::Failure&) {
      // Kept apart from `none`: a keyring that could not be read says nothing about the login, so
      // `testConnection` still goes ahead.
      answer.answer = Keyring::unreadable;
    }
    loop.post([weak, agency, answer] {
      if (const auto self = weak.lock()) self->lookedUp(agency, answer);
    });
  });
}

// The request is taken off `asking_` first, or `followLogins` could not start another. If the user
// name went from "ann" to "anna" meanwhile, the answer for "ann" is stored, found not to match,
// and "anna" is looked up next.
void UploadModel::lookedUp(UploadAgencyID agency, Lookup answer) {
  asking_.erase(agency);
  looked_[agency] = std::move(answer);
  followLogins();
}

// Brings `savedLogin_` and `lookingUp_` in line with the drafts. An answer counts only while its
// host and user name equal the draft's; otherwise a new lookup starts and the agency shows as
// being looked up. An agency in neither set has no saved login or an unreadable one.
void UploadModel::followLogins() {
  std::set<UploadAgencyID> saved;
  std::set<UploadAgencyID> looking;
  for (const auto& [agency, draft] : drafts_) {
    const auto login = loginOf(agency);
    const auto found = looked_.find(agency);
    const bool current =
        found != looked_.end() && found->second.host == login.first && found->second.username == login.second;
    if (!current) lookUp(agency);
    // Searched again because `lookUp` may have written an answer just now, as it does for an
    // incomplete login.
    const auto answer = looked_.find(agency);
    if (answer == looked_.end() || answer->second.host != login.first ||
        answer->second.username != login.second) {
      looking.insert(agency);
    } else if (answer->second.answer == Keyring::saved) {
      saved.insert(agency);
    }
  }
  // This runs after every edit, so listeners are told only when one of the sets really differs.
  if (saved == savedLogin_ && looking == lookingUp_) return;
  savedLogin_ = std::move(saved);
  lookingUp_ = std::move(looking);
  changed(Field::savedLogin);
}

// With no answers left, each login counts as unknown and is asked for again. An agency whose
// request is still under way gets no second one.
void UploadModel::refreshSaved() {
  looked_.clear();
  followLogins();
}

// Writes host and user name only, never the password. A failure is logged and goes no further, so
// it does not stop the save or upload that called this.
void UploadModel::remember(UploadAgencyID agency) {
  const auto draft = drafts_.find(agency);
  if (draft == drafts_.end()) return;
  try {
    services_.settings.set(hostKey(agency), UploadAccountBook::trimmedHost(draft->second.host));
    services_.settings.set(userKey(agency), draft->second.username);
  } catch (const std::exception& error) {
    log::warning("upload", std::string("The upload login could not be remembered: ") + error.what());
  }
}

void UploadModel::saveLogin(UploadAgencyID agency) {
  const auto found = drafts_.find(agency);
  if (found == drafts_.end() || UploadAccountBook::trimmedHost(found->second.host).empty() ||
      found->second.username.empty() || found->second.password.empty()) {
    setNote(agency, kMissingFieldsText);
    return;
  }
  std::weak_ptr<UploadModel> weak = weak_from_this();
  EventLoop& loop = services_.loop;
  // The draft is captured by value: edits made while the keyring works do not change what is
  // saved, and `loginSaved` can compare the fields with it afterwards.
  services_.pool.run([weak, &loop, book = book_, agency, draft = found->second] {
    std::optional<std::string> failure;
    try {
      book->credentials().save(UploadAccountBook::trimmedHost(draft.host), draft.username, draft.password);
    } catch (const CredentialStore::Failure& error) {
      failure = error.what();
    }
    loop.post([weak, agency, draft, failure] {
      if (const auto self = weak.lock()) self->loginSaved(agency, draft, failure);
    });
  });
}

void UploadModel::loginSaved(UploadAgencyID agency, const UploadAccountDraft& saved,
                             std::optional<std::string> failure) {
  if (failure) {
    setNote(agency, *failure);
    return;
  }
  const std::string host = UploadAccountBook::trimmedHost(saved.host);
  // The typed password goes from the fields, unless the user typed another one meanwhile.
  if (const auto found = drafts_.find(agency);
      found != drafts_.end() && found->second.password == saved.password) {
    UploadAccountDraft draft = found->second;
    draft.password.clear();
    setDraft(agency, std::move(draft));
  }
  // The save itself proves the answer, so no lookup is needed. When one is under way, its own
  // answer fills the entry.
  if (!asking_.contains(agency)) looked_[agency] = {host, saved.username, Keyring::saved};
  remember(agency);
  followLogins();
  setNote(agency, kSavedText);
}

void UploadModel::forgetLogin(UploadAgencyID agency) {
  const auto found = drafts_.find(agency);
  if (found == drafts_.end()) return;
  std::weak_ptr<UploadModel> weak = weak_from_this();
  EventLoop& loop = services_.loop;
  services_.pool.run([weak, &loop, book = book_, agency, draft = found->second] {
    bool failed = false;
    try {
      book->credentials().remove(UploadAccountBook::trimmedHost(draft.host), draft.username);
    } catch (const CredentialStore::Failure&) {
      failed = true;  // the item stays; the window shows whether a login is saved
    }
    loop.post([weak, agency, draft, failed] {
      if (const auto self = weak.lock()) self->loginForgotten(agency, draft, failed);
    });
  });
}

void UploadModel::loginForgotten(UploadAgencyID agency, const UploadAccountDraft& forgotten, bool failed) {
  // Without an entry, the `setDraft` below copies the draft to the book even when this window
  // never changed it, and so overwrites a password that only the book still holds.
  copied_.erase(agency);  // an earlier window's typed password goes too
  if (const auto found = drafts_.find(agency); found != drafts_.end()) {
    UploadAccountDraft draft = found->second;
    draft.password.clear();
    setDraft(agency, std::move(draft));
  }
  if (!asking_.contains(agency)) {
    // After a failure it is not known what the keyring holds. Dropping the answer makes
    // `followLogins` ask again, while a success is entered directly as `none`.
    if (failed) {
      looked_.erase(agency);
    } else {
      looked_[agency] = {UploadAccountBook::trimmedHost(forgotten.host), forgotten.username, Keyring::none};
    }
  }
  followLogins();
  setNote(agency, kRemovedText);
}

// Tests the login through the book, just as the queue would get it. It is refused at once only for
// an empty host or user name, or when nothing is typed and a finished lookup found no password; a
// pending or unreadable lookup lets the test run.
void UploadModel::testConnection(UploadAgencyID agency) {
  const auto [host, username] = loginOf(agency);
  const auto draft = drafts_.find(agency);
  const bool typed = draft != drafts_.end() && !draft->second.password.empty();
  // Without a typed password, a login the keyring was found not to hold needs no test to say so.
  if (host.empty() || username.empty() ||
      (!typed && !lookingUp_.contains(agency) && looked_.contains(agency) &&
       looked_.at(agency).answer == Keyring::none)) {
    setNote(agency, kMissingFieldsText);
    return;
  }
  testing_.insert(agency);
  changed(Field::testing);
  setNote(agency, kTestingText);
  std::weak_ptr<UploadModel> weak = weak_from_this();
  EventLoop& loop = services_.loop;
  services_.pool.run([weak, &loop, tester = tester_, book = book_, agency] {
    std::string note;
    std::string keyringFailure;
    const auto connection = book->connection(agency, &keyringFailure);
    if (!connection) {
      // No connection without a keyring failure means that a part of the login is empty, so the
      // user is asked to fill it in.
      note = keyringFailure.empty() ? kMissingFieldsText : keyringFailure;
    } else {
      try {
        note = loggedInText(tester->list(*connection, UploadAgency::named(agency).remoteFolder, {}).size());
      } catch (const std::exception& error) {
        note = error.what();
      }
    }
    loop.post([weak, agency, note] {
      const auto self = weak.lock();
      if (!self) return;
      self->testing_.erase(agency);
      self->changed(Field::testing);
      self->setNote(agency, note);
    });
  });
}

// Queues the window's files for the selected agencies, in the order of `uploadable()`; a selected
// agency not in that list is left out. The logins are remembered even when another copy holds the
// queue and nothing can be added.
void UploadModel::upload() {
  std::vector<UploadAgencyID> targets;
  for (const UploadAgency& row : UploadAgency::uploadable()) {
    if (selected_.contains(row.id)) targets.push_back(row.id);
  }
  for (const UploadAgencyID agency : targets) remember(agency);
  followLogins();
  waitingToResume_ = false;
  changed(Field::waitingToResume);
  if (queue_->lockedOut()) {
    for (const UploadAgencyID agency : targets) setNote(agency, kLockedOutText);
    return;
  }
  std::vector<UploadAgencyID> csvTargets;
  for (const UploadAgencyID agency : targets) {
    if (sendCSV_.contains(agency)) csvTargets.push_back(agency);
  }
  // Reading the photos' headers may take a while: off the GUI thread. The job list comes back
  // through the subscription.
  std::weak_ptr<UploadModel> weak = weak_from_this();
  // The task owns copies of all it needs and shares the queue, so closing the window does not stop
  // the queueing. For each agency the photos are queued before its CSV file.
  services_.pool.run([weak, &loop = services_.loop, queue = queue_, files = files_, items = exportItems_,
                      targets, csvTargets, folder = csvFolder()] {
    // Declared outside the try block so that ids collected before an exception are still reported
    // as queued.
    std::vector<Uuid> made;
    try {
      made = queue->enqueue(files, targets);
      for (const UploadAgencyID agency : csvTargets) {
        if (const auto file = writeCSV(agency, files, items, folder)) {
          if (const auto id = queue->enqueueCSV(agency, *file)) made.push_back(*id);
        }
      }
    } catch (const std::exception& error) {
      log::warning("upload", std::string("Queueing the upload failed: ") + error.what());
    }
    loop.post([weak, made = std::move(made)]() mutable {
      const auto self = weak.lock();
      if (!self) return;
      self->lastQueued_ = std::move(made);
      self->changed(Field::queued);
    });
  });
}

// Writes the agency's CSV for the photos being uploaded and returns its path. It gives nothing
// when the agency takes no CSV, no row matches or writing fails; the photos are already queued by
// then and go without it.
std::optional<std::filesystem::path> UploadModel::writeCSV(UploadAgencyID agency,
                                                           const std::vector<std::filesystem::path>& files,
                                                           const std::vector<ExportItem>& items,
                                                           const std::filesystem::path& folder) {
  const auto& rule = UploadAgency::named(agency).csvUpload;
  if (!rule) return std::nullopt;
  std::set<std::string> names;
  // Rows are matched by file name alone; the folder a photo lies in plays no part.
  for (const auto& file : files) names.insert(file.filename().string());
  std::vector<ExportItem> rows;
  for (const ExportItem& item : items) {
    if (names.contains(item.filename)) rows.push_back(item);
  }
  if (rows.empty()) return std::nullopt;
  // A folder of its own per job, so that a later upload never rewrites a file a waiting job will send,
  // and the job list still shows the agency's file name.
  const std::filesystem::path file = folder / Uuid::random().string() / rule->csv.fileName();
  try {
    fs::writeFileAtomically(file, CSVExport::text(rows, rule->csv));
  } catch (const std::exception& error) {
    log::warning("upload", std::string("The agency CSV file could not be written: ") + error.what());
    return std::nullopt;
  }
  return file;
}

// Takes over a new job list. The old list has to stay in `jobs_` until the clean-up is done, since
// a job has left when it is in the old list and not in the new one.
void UploadModel::delivered(std::vector<UploadJob> jobs, bool paused) {
  // CSV files of jobs that left the list are no longer needed.
  std::set<Uuid> present;
  for (const UploadJob& job : jobs) present.insert(job.id);
  for (const UploadJob& job : jobs_) {
    const std::filesystem::path file(job.path);
    if (job.kind != UploadJob::Kind::csv || present.contains(job.id)) continue;
    // Only files laid out as `writeCSV` does it are deleted, so a CSV job pointing anywhere else
    // keeps its file.
    if (file.parent_path().parent_path() != csvFolder()) continue;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    // This removes the job's folder only if it is empty, so anything else in it survives. Errors
    // are ignored, as a leftover file does not hinder the queue.
    std::filesystem::remove(file.parent_path(), ignored);
  }
  jobs_ = std::move(jobs);
  changed(Field::jobs);
  paused_ = paused;
  changed(Field::paused);
  if (jobs_.empty() && waitingToResume_) {
    waitingToResume_ = false;
    changed(Field::waitingToResume);
  }
}

void UploadModel::resume() {
  waitingToResume_ = false;
  changed(Field::waitingToResume);
  queue_->resume();
}
// These pass the order on and touch neither `jobs_` nor `paused_`; the window's view changes when
// the queue's next report reaches `delivered`.
void UploadModel::pause() { queue_->pause(); }
void UploadModel::cancelAll() { queue_->cancelAll(); }
void UploadModel::retryFailed() { queue_->retryFailed(); }
void UploadModel::clearFinished() { queue_->clearFinished(); }
void UploadModel::retry(const Uuid& id) { queue_->retry(id); }
void UploadModel::cancel(const Uuid& id) { queue_->cancel(id); }

void UploadModel::openLog() {
  const std::filesystem::path log = folders_.uploadLog();
  std::error_code error;
  // With the error code given, a failed check does not throw but counts as no log, and the support
  // folder is shown instead.
  if (std::filesystem::exists(log, error)) {
    services_.desktop.open(log);
  } else {
    services_.desktop.showInFileManager(folders_.support());
  }
}

// Cancelled jobs are counted nowhere, so the numbers may add up to less than the list. Two
// verified, one failed, one queued, one uploading and one cancelled give "2 sent and checked, 0
// already there, 1 failed, 2 waiting or sending".
std::string UploadModel::summary() const {
  using Case = UploadJob::State::Case;
  int sent = 0, skipped = 0, failed = 0, waiting = 0;
  for (const UploadJob& job : jobs_) {
    switch (job.state.kind) {
      case Case::verified: ++sent; break;
      case Case::skipped: ++skipped; break;
      case Case::failed: ++failed; break;
      case Case::queued:
      case Case::uploading: ++waiting; break;
      case Case::cancelled: break;
    }
  }
  return std::to_string(sent) + " sent and checked, " + std::to_string(skipped) + " already there, " +
         std::to_string(failed) + " failed, " + std::to_string(waiting) + " waiting or sending";
}

}  // namespace tavimond::app
