#pragma once

// The owner of the upload jobs. It turns photos and agencies into jobs (refusing at once what an
// agency would not take), starts at most `perAgencyLimit` transfers per agency, skips photos the
// server already holds at the same size unless the local file differs from the one it verified there
// (VerifiedFiles; a job waits while another one of its agency sends to the same server file), records every
// outcome in the job list, the queue file and the upload log, and tells its subscribers the newest job list.
//
// The size check before a photo: one listing of its server folder answers for every waiting photo of
// that agency and folder; an answer serves its job for a minute, if the login is the same, and never
// outlives an upload to that file over that login (its start or its end). A listing can be a little old, so a
// photo it shows at the local size is asked about again before it is skipped; one it shows at another size,
// or not at all, is sent, unless this queue has verified it there before: then it is asked about too.
//
// Failures of the agency, not of one file, end its waiting jobs at once: a refused login, a server
// that cannot be reached, an account out of space (agencyWideText). A photo whose send was paused,
// cancelled or failed for good after it began (cut, stalled, of the wrong size, out of space) has what
// it left on the server removed, where the server allows it, so that no agency takes in a truncated
// photo; a paused job sends the whole file again when it resumes. Only what the send proves its own:
// the server began to take the file in this run (its STOR or put went out and was taken), and the size
// the server held before is known from a check in that same session; a file of that size, or of the
// whole size, stays. Otherwise the server is left alone.
//
// A server file belongs to one run at a time per login (server, port, protocol and user) and path,
// whatever the agency: two agency entries that reach the same account never send one photo twice
// at once; the second waits, queued, and then finds the file there. A job's run owns its server file
// until it ends: another job to the same file waits.
//
// Paths and names in any encoding are sent by their bytes; texts for the user and the log show them
// with U+FFFD in place of what does not read as UTF-8.
//
// Threads: one mutex guards the state and is never held across a wait (header reads, the login
// lookup, the transfer). Each started job runs on its own thread with a stop source kept under its
// id; the thread holds the queue only weakly until it begins. Subscribers are called on the queue's
// delivery thread with the newest list, copied once per delivery (progress reports are coalesced);
// a new subscriber is first given the current list.
//
// Two queues on one queue file would lose each other's jobs: a queue holds an exclusive flock(2) on
// "<queue file>.lock"; a queue that cannot get it is `lockedOut()`: it reads, writes and starts
// nothing, and every operation does nothing.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/app_support/app_folders.hpp"
#include "core/fs/file_descriptor.hpp"
#include "core/upload/transport_error.hpp"
#include "core/upload/upload_job.hpp"
#include "core/upload/upload_preflight.hpp"
#include "core/upload/upload_transport.hpp"
#include "core/upload/verified_files.hpp"

namespace tavimond {

class UploadQueue : public std::enable_shared_from_this<UploadQueue> {
 public:
  // The login of an agency, asked once at the start of every job; nothing when none is stored.
  using Connections =
      std::function<std::optional<UploadConnection>(UploadAgencyID agency, std::stop_token stop)>;
  using FactsReader = std::function<std::optional<FileFacts>(const std::filesystem::path& file)>;
  using Clock = std::function<UploadTime()>;
  using Subscriber = std::function<void(const std::vector<UploadJob>& jobs)>;

  struct Options {
    std::shared_ptr<const UploadTransport> transport;
    std::filesystem::path storeFile;  // uploads.json; upload-verified.json goes beside it
    std::filesystem::path logFile;    // upload-log.jsonl
    int perAgencyLimit = 2;           // below 1 counts as 1
    Connections connections;
    FactsReader facts = UploadPreflight::facts;
    Clock now = systemNow;
  };

  static std::shared_ptr<UploadQueue> create(Options options);
  // The program's queue: curl and sftp with pauses of 2, 6 and 15 seconds, the application
  // folder's uploads.json and upload-log.jsonl, two transfers per agency.
  static std::shared_ptr<UploadQueue> standard(const AppFolders& folders, Connections connections);
  static UploadTime systemNow();

  ~UploadQueue();
  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  std::vector<UploadJob> jobs() const;
  bool paused() const;
  bool lockedOut() const { return lockedOut_; }

  // One job per agency and file, agency by agency; returns the ids made. A file whose job for the
  // agency waits or runs gets no second one; a finished one (sent, skipped, failed, refused or
  // cancelled) gives way to the new job, so that the list keeps one job per file and agency.
  std::vector<Uuid> enqueue(const std::vector<std::filesystem::path>& files,
                            const std::vector<UploadAgencyID>& agencies);
  // Nothing when the agency takes no CSV upload.
  std::optional<Uuid> enqueueCSV(UploadAgencyID agency, const std::filesystem::path& file);

  void resume();
  void pause();
  void cancel(const Uuid& id);
  void cancelAll();
  void retry(const Uuid& id);
  void retryFailed();
  void clearFinished();

  std::uint64_t subscribe(Subscriber subscriber);
  // Not from inside a subscriber.
  void unsubscribe(std::uint64_t subscription);
  // Returns once no job is uploading and either the queue is paused or nothing is queued.
  void waitUntilIdle();

  // The sentences the queue puts into jobs.
  static std::string noLoginText(const UploadAgency& agency);
  // The text with which the agency's waiting jobs end when one of its transfers fails this way: a
  // refused login, a server that cannot be reached at all (the failed job's sentence), an account out
  // of space (the sentence without the server's line, which may name the failed photo). Nothing for a
  // failure of one file.
  static std::optional<std::string> agencyWideText(const TransportError& error);
  static const char* const kSkippedText;
  static const char* const kNotTriedAgainText;

 private:
  enum class Interrupt { pause, cancel };
  struct Running {
    std::stop_source stop;
    UploadAgencyID agency;
  };

  explicit UploadQueue(Options options);

  // All below: called with `lock_` held unless named otherwise.
  UploadJob* find(const Uuid& id);
  bool isIdle() const;
  int activeCount(UploadAgencyID agency) const;
  void pump();
  void save();
  void log(const UploadJob& job, const std::string& host, const std::string& outcome,
           const std::string& detail);
  void finish(UploadJob& job, UploadJob::State state);
  void notify();  // wakes the delivery thread and the idle waiters
  UploadJob makePhotoJob(const std::filesystem::path& file, const UploadAgency& agency,
                         const std::optional<FileFacts>& facts) const;

  // Without the lock.
  void run(const Uuid& id, std::stop_token stop);
  void transfer(const UploadJob& job, const std::stop_token& stop);
  // Sends and verifies the job's file and concludes it verified; throws what the transport throws.
  void send(const UploadJob& job, const UploadConnection& connection, std::int64_t size,
            const std::stop_token& stop, SendTrace& trace);
  // Takes the job's server file for its run, keyed by the login (UploadConnection::description())
  // and the remote path; false when another job's run holds it: the job is queued again.
  bool claim(const UploadJob& job, const std::string& login);
  static std::string claimKey(const std::string& login, const UploadJob& job);
  // Concludes a job that failed with `error`, and with it the agency's waiting jobs where the failure
  // is the agency's (agencyWideText).
  void fail(const UploadJob& job, const std::string& host, const TransportError& error);
  // Removes what a send that did not finish left on the server (UploadTransport::removeRemains),
  // given what the server held before it (from the send's trace); a failure is logged.
  void removeRemains(const UploadJob& job, const UploadConnection& connection, std::int64_t size,
                     const std::optional<std::int64_t>& before);
  // Drops what listings made with `login` said of the job's server file (with the lock held:
  // forgetListingsLocked).
  void forgetListings(const UploadJob& job, const std::string& login);
  void forgetListingsLocked(const UploadJob& job, const std::string& login);
  void conclude(const Uuid& id, UploadJob::State state, const std::string& host, const std::string& outcome,
                const std::string& detail);
  // The same with the lock already held.
  void concludeLocked(const Uuid& id, UploadJob::State state, const std::string& host,
                      const std::string& outcome, const std::string& detail);
  // A stopped run: back to queued for a pause, else concluded as cancelled.
  void interrupted(const Uuid& id, const std::string& host);
  // What the server holds at the job's place, for the skip check (see the top).
  std::optional<std::int64_t> sizeOnServer(const UploadJob& job, const UploadConnection& connection,
                                           std::int64_t size, const std::stop_token& stop);
  // Whether the server's copy of a photo of `size` bytes is the local file (see VerifiedFiles).
  bool alreadyThere(const UploadJob& job, const std::string& host, std::int64_t size,
                    const std::optional<std::int64_t>& onServer);
  void deliveries();

  Options options_;
  bool lockedOut_ = false;
  fs::FileDescriptor lockFile_;

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<UploadJob> jobs_;
  bool paused_ = false;
  std::map<Uuid, Running> running_;
  std::map<Uuid, Interrupt> interrupts_;
  // Server files held by runs (claimKey -> job id), and the login each agency's last run used.
  std::map<std::string, Uuid> claims_;
  std::map<UploadAgencyID, std::string> logins_;
  // What a listing of its folder said of a waiting job's file.
  struct SizeHint {
    std::string login;   // UploadConnection::description() of the listing's login
    bool listed = true;  // false: the listing did not read whole
    std::optional<std::int64_t> size;
    std::chrono::steady_clock::time_point made;
  };
  std::map<Uuid, SizeHint> hints_;
  VerifiedFiles verified_;

  std::mutex deliveryLock_;  // held while subscribers are called
  std::map<std::uint64_t, Subscriber> subscribers_;
  std::uint64_t nextSubscription_ = 1;
  bool deliveryPending_ = false;
  bool stopping_ = false;
  std::thread delivery_;
};

}  // namespace tavimond
