#pragma once

// The state and logic behind the upload window, without a toolkit: one login draft per supported
// agency (host and user name remembered in the settings, passwords in the keyring), connection tests,
// the user's choice of agencies turned into upload jobs and agency CSV files, the queue's job list
// mirrored for the window, and the queue's controls.
//
// Threads: every member is called on the GUI thread. Work that waits (the keyring, connection tests,
// reading the photos' headers when queueing) runs on the work pool and comes back through the event
// loop; the queue's job lists arrive the same way. After each change the listeners hear which field
// changed. Every keyring call waits at most `Services::keyringWait`; one that does not answer by then
// counts as a keyring that cannot be used.
//
// Saved logins follow the fields: `savedLogin` holds the agencies whose login, as host and user name
// stand in the fields now, has a password in the keyring; `lookingUp` those whose login the keyring
// is still being asked about (a lookup starts whenever host or user name change).
//
// CSV files go into "upload-csv" in the support folder, one uniquely named file per CSV job (the
// server still gets the agency's file name); a file is removed when its job leaves the job list.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/event_loop.hpp"
#include "app/model/work_pool.hpp"
#include "app/upload/upload_account_book.hpp"
#include "app/upload/upload_desktop.hpp"
#include "app/upload/upload_session.hpp"
#include "core/export/export_item.hpp"
#include "core/settings/settings_store.hpp"

namespace tavimond::app {

class UploadModel : public std::enable_shared_from_this<UploadModel> {
 public:
  enum class Field {
    drafts,
    selected,
    sendCSV,
    jobs,
    waitingToResume,
    paused,
    notes,
    testing,
    savedLogin,
    queued
  };
  using Listener = std::function<void(Field)>;
  using QueueMaker = std::function<std::shared_ptr<UploadQueue>(const AppFolders&, UploadQueue::Connections)>;

  struct Services {
    EventLoop& loop;
    WorkPool& pool;
    UploadSession& session;
    SettingsStore settings;
    std::shared_ptr<SecretBackend> secrets;  // for the book the first model makes
    UploadDesktop& desktop;
    // Connection tests; null: curl and sftp, one attempt each.
    std::shared_ptr<const UploadTransport> tester;
    // The queue the first model makes; null: UploadQueue::standard.
    QueueMaker makeQueue;
    // The longest wait for one keyring call of the book the first model makes.
    std::chrono::milliseconds keyringWait = std::chrono::seconds(5);
  };

  static std::shared_ptr<UploadModel> create(std::vector<std::filesystem::path> files,
                                             std::vector<ExportItem> exportItems, AppFolders folders,
                                             Services services);
  ~UploadModel();
  UploadModel(const UploadModel&) = delete;
  UploadModel& operator=(const UploadModel&) = delete;

  std::uint64_t listen(Listener listener);
  void unlisten(std::uint64_t id);

  // State for the window.
  const std::map<UploadAgencyID, UploadAccountDraft>& drafts() const { return drafts_; }
  const std::set<UploadAgencyID>& selected() const { return selected_; }
  const std::set<UploadAgencyID>& sendCSV() const { return sendCSV_; }
  const std::vector<UploadJob>& jobs() const { return jobs_; }
  bool waitingToResume() const { return waitingToResume_; }
  bool paused() const { return paused_; }
  const std::map<UploadAgencyID, std::string>& notes() const { return notes_; }
  const std::set<UploadAgencyID>& testing() const { return testing_; }
  const std::set<UploadAgencyID>& savedLogin() const { return savedLogin_; }
  const std::set<UploadAgencyID>& lookingUp() const { return lookingUp_; }
  const std::vector<std::filesystem::path>& files() const { return files_; }
  const std::vector<ExportItem>& exportItems() const { return exportItems_; }
  const UploadAccountBook& book() const { return *book_; }
  const std::shared_ptr<UploadQueue>& queue() const { return queue_; }

  // What the window writes.
  void setDrafts(std::map<UploadAgencyID, UploadAccountDraft> drafts);
  void setDraft(UploadAgencyID agency, UploadAccountDraft draft);
  void setSelected(std::set<UploadAgencyID> agencies);
  void setSendCSV(std::set<UploadAgencyID> agencies);

  void refreshSaved();
  void remember(UploadAgencyID agency);
  void saveLogin(UploadAgencyID agency);
  void forgetLogin(UploadAgencyID agency);
  void testConnection(UploadAgencyID agency);

  bool canUpload() const { return !selected_.empty() && !files_.empty(); }
  // Queues the files for the ticked agencies (and their CSV files) off the GUI thread; `queued` then
  // announces the ids of the jobs it made, in the queue's order (none: every photo's job for those
  // agencies was waiting or running already). The job list itself arrives as ever, before or after.
  void upload();
  const std::vector<Uuid>& lastQueued() const { return lastQueued_; }

  void resume();
  void pause();
  void cancelAll();
  void retryFailed();
  void clearFinished();
  void retry(const Uuid& id);
  void cancel(const Uuid& id);

  void openLog();
  std::string summary() const;

  static const char* const kMissingFieldsText;
  static const char* const kSavedText;
  static const char* const kRemovedText;
  static const char* const kTestingText;
  static const char* const kLockedOutText;
  static std::string loggedInText(std::size_t entries);

 private:
  UploadModel(std::vector<std::filesystem::path> files, std::vector<ExportItem> exportItems,
              AppFolders folders, Services services);
  void start();
  // The keyring's answer for one login.
  enum class Keyring { saved, none, unreadable };
  struct Lookup {
    std::string host;  // trimmed
    std::string username;
    Keyring answer = Keyring::none;
  };

  void changed(Field field);
  // Trimmed host and user name as the agency's fields name them now.
  std::pair<std::string, std::string> loginOf(UploadAgencyID agency) const;
  // Asks the keyring about the agency's login on the work pool, unless a question is on its way.
  void lookUp(UploadAgencyID agency);
  void lookedUp(UploadAgencyID agency, Lookup answer);
  // Starts the lookups the fields need and recomputes `savedLogin` and `lookingUp`.
  void followLogins();
  void loginSaved(UploadAgencyID agency, const UploadAccountDraft& saved, std::optional<std::string> failure);
  void loginForgotten(UploadAgencyID agency, const UploadAccountDraft& forgotten, bool failed);
  void setNote(UploadAgencyID agency, std::string text);
  void delivered(std::vector<UploadJob> jobs, bool paused);
  // Copies the drafts this window changed into the book.
  void copyToBook();
  // Runs on the work pool.
  static std::optional<std::filesystem::path> writeCSV(UploadAgencyID agency,
                                                       const std::vector<std::filesystem::path>& files,
                                                       const std::vector<ExportItem>& items,
                                                       const std::filesystem::path& folder);
  std::filesystem::path csvFolder() const { return folders_.support() / "upload-csv"; }

  std::vector<std::filesystem::path> files_;
  std::vector<ExportItem> exportItems_;
  AppFolders folders_;
  Services services_;
  std::shared_ptr<UploadAccountBook> book_;
  std::shared_ptr<UploadQueue> queue_;
  std::shared_ptr<const UploadTransport> tester_;
  std::optional<std::uint64_t> subscription_;

  std::map<UploadAgencyID, UploadAccountDraft> drafts_;
  // The drafts as this model last put them into the book. A login an earlier window put there counts
  // as copied, so it stays until this window's user edits it.
  std::map<UploadAgencyID, UploadAccountDraft> copied_;
  std::set<UploadAgencyID> selected_;
  std::set<UploadAgencyID> sendCSV_;
  std::vector<UploadJob> jobs_;
  std::vector<Uuid> lastQueued_;
  bool waitingToResume_ = false;
  bool paused_ = false;
  std::map<UploadAgencyID, std::string> notes_;
  std::set<UploadAgencyID> testing_;
  std::set<UploadAgencyID> savedLogin_;
  std::set<UploadAgencyID> lookingUp_;
  std::map<UploadAgencyID, Lookup> looked_;  // the last answer per agency, for the login it was asked
  std::set<UploadAgencyID> asking_;          // a lookup is on its way

  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t nextListener_ = 1;
};

}  // namespace tavimond::app
