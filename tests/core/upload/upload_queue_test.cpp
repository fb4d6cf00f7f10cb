// The queue's rules with a transport that answers at once or holds a send until the test lets it go.
#include "core/upload/upload_queue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <sstream>

#include "core/upload/transport_error.hpp"
#include "core/upload/upload_store.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;
using Case = UploadJob::State::Case;
using Kind = TransportError::Kind;

class FakeTransport : public UploadTransport {
 public:
  std::vector<std::string> list(const UploadConnection&, std::string_view, std::stop_token) const override {
    return {};
  }
  std::optional<std::int64_t> remoteSize(const UploadConnection&, std::string_view, std::string_view name,
                                         std::stop_token) const override {
    std::lock_guard guard(lock_);
    asked.emplace_back(name);
    const auto found = remoteSizes.find(std::string(name));
    if (found == remoteSizes.end()) return std::nullopt;
    return found->second;
  }
  void send(const UploadConnection&, const std::filesystem::path& local, std::string_view,
            std::string_view name, const Progress& progress, std::stop_token stop,
            SendTrace* trace = nullptr) const override {
    progress(0);
    if (trace) {
      // The server takes the file at once, after a size check in the same session, unless the
      // connection is cut before (`cutBeforeStoring`).
      std::lock_guard guard(lock_);
      const std::string key(name);
      if (!cutBeforeStoring.contains(key)) {
        const auto found = remoteSizes.find(key);
        *trace = {true, true, found == remoteSizes.end() ? std::nullopt : std::optional(found->second)};
      }
    }
    std::stop_callback wake(stop, [this] {
      std::lock_guard inner(lock_);
      changed_.notify_all();
    });
    std::unique_lock guard(lock_);
    const std::string key(name);
    ++sending_;
    maxSending_ = std::max(maxSending_, sending_);
    changed_.wait(guard, [&] { return !held.contains(key) || stop.stop_requested(); });
    --sending_;
    if (stop.stop_requested()) throw TransportError(Kind::cancelled, "");
    if (const auto failure = failures.find(key); failure != failures.end()) {
      const auto detail = details.find(key);
      throw TransportError(failure->second, detail == details.end() ? "" : detail->second);
    }
    sent.push_back(key);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(local));
    if (keepsFiles) remoteSizes[key] = size;
    guard.unlock();
    progress(size);
  }

  std::optional<std::map<std::string, std::int64_t>> folderSizes(const UploadConnection&, std::string_view,
                                                                 std::stop_token) const override {
    std::lock_guard guard(lock_);
    ++listings;
    if (listingFailure) throw TransportError(*listingFailure, "");
    if (keepsFiles) return remoteSizes;
    return listing;
  }

  void removeRemains(const UploadConnection&, std::string_view, std::string_view name, std::int64_t,
                     std::optional<std::int64_t> before, std::stop_token) const override {
    std::unique_lock guard(lock_);
    const std::string key(name);
    changed_.wait(guard, [&] { return !held.contains("remains of " + key); });
    removed.emplace_back(key, before);
  }

  void release(const std::string& name) {
    std::lock_guard guard(lock_);
    held.erase(name);
    changed_.notify_all();
  }
  void releaseAll() {
    std::lock_guard guard(lock_);
    held.clear();
    changed_.notify_all();
  }
  int maxSending() const {
    std::lock_guard guard(lock_);
    return maxSending_;
  }
  std::vector<std::string> sentNames() const {
    std::lock_guard guard(lock_);
    return sent;
  }
  // What removeRemains was asked to clear: the file and what the server held before its send.
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> removedRemains() const {
    std::lock_guard guard(lock_);
    return removed;
  }

  // Set before the queue runs (or under the lock through release()).
  mutable std::map<std::string, std::int64_t> remoteSizes;
  std::map<std::string, Kind> failures;
  std::map<std::string, std::string> details;  // of the failures
  bool keepsFiles = false;                     // a sent file stays at its size, and listings show remoteSizes
  std::set<std::string> cutBeforeStoring;  // sends whose every attempt ends before the server takes the file
  std::set<std::string> held;
  std::optional<std::map<std::string, std::int64_t>> listing;  // the folder as one listing shows it
  std::optional<Kind> listingFailure;
  // What the queue asked: names by single size checks, and how many listings.
  mutable std::vector<std::string> asked;
  mutable int listings = 0;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  mutable std::vector<std::string> sent;
  mutable std::vector<std::pair<std::string, std::optional<std::int64_t>>> removed;
  mutable int sending_ = 0;
  mutable int maxSending_ = 0;
};

struct Fixture {
  TempDir dir;
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::set<UploadAgencyID> withoutLogin;
  std::shared_ptr<UploadQueue> queue;

  // A transfer still running when a test ends keeps the queue alive and would call back into this fixture
  // (its logins, its folder) after it is gone.
  ~Fixture() {
    if (!queue) return;
    transport->releaseAll();
    queue->waitUntilIdle();
  }

  // A 3-megapixel JPEG under each name, taken by Dreamstime, Pond5 and Depositphotos... (3.4: no).
  std::filesystem::path photo(const std::string& name, const std::string& folder = "photos") {
    static const std::filesystem::path original = [] {
      static TempDir keep;
      testing::makePicture(keep / "original.jpg", 2000, 1500);
      return keep / "original.jpg";
    }();
    std::filesystem::create_directories(dir / folder);
    const auto path = dir / folder / name;
    std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  std::shared_ptr<UploadQueue> make(int limit = 2) {
    UploadQueue::Options options;
    options.transport = transport;
    options.storeFile = dir / "support" / "uploads.json";
    options.logFile = dir / "support" / "upload-log.jsonl";
    options.perAgencyLimit = limit;
    options.connections = [this](UploadAgencyID agency, std::stop_token) -> std::optional<UploadConnection> {
      if (withoutLogin.contains(agency)) return std::nullopt;
      return UploadConnection::make("server.example", std::nullopt, UploadProtocol::ftp, "anna", "pw");
    };
    return UploadQueue::create(std::move(options));
  }

  // Waits (without a clock: on the queue's own deliveries) until `ready` holds for the job list.
  void waitFor(const std::function<bool(const std::vector<UploadJob>&)>& ready) {
    std::mutex lock;
    std::condition_variable changed;
    const auto id = queue->subscribe([&](const std::vector<UploadJob>&) {
      std::lock_guard guard(lock);
      changed.notify_all();
    });
    std::unique_lock guard(lock);
    const bool met = changed.wait_for(guard, std::chrono::seconds(30), [&] { return ready(queue->jobs()); });
    guard.unlock();
    queue->unsubscribe(id);
    ASSERT_TRUE(met) << "the queue never got there";
  }

  std::vector<std::string> logLines() {
    const auto path = dir / "support" / "upload-log.jsonl";
    std::vector<std::string> lines;
    if (!std::filesystem::exists(path)) return lines;
    std::istringstream in(testing::readText(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

int count(const std::vector<UploadJob>& jobs, Case kind) {
  return static_cast<int>(
      std::count_if(jobs.begin(), jobs.end(), [&](const UploadJob& j) { return j.state.kind == kind; }));
}

const UploadJob& job(const std::vector<UploadJob>& jobs, const Uuid& id) {
  return *std::find_if(jobs.begin(), jobs.end(), [&](const UploadJob& j) { return j.id == id; });
}

TEST(UploadQueue, AtMostTheLimitPerAgencyOthersAlongsideCsvLast) {
  Fixture f;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "p.jpg"})
    f.transport->held.insert(name);
  f.queue = f.make(2);
  std::vector<std::filesystem::path> five;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) five.push_back(f.photo(name));
  const auto ids = f.queue->enqueue(five, {UploadAgencyID::dreamstime});
  ASSERT_EQ(ids.size(), 5u);
  const auto csv = f.dir / "tavimond-dreamstime.csv";
  testing::writeText(csv, "header\r\n");
  f.queue->enqueueCSV(UploadAgencyID::dreamstime, csv);
  const auto pond5 = f.queue->enqueue({f.photo("p.jpg")}, {UploadAgencyID::pond5});
  f.waitFor([&](const auto& list) { return count(list, Case::uploading) == 3; });
  auto jobs = f.queue->jobs();
  EXPECT_EQ(job(jobs, ids[0]).state.kind, Case::uploading);
  EXPECT_EQ(job(jobs, ids[1]).state.kind, Case::uploading);
  EXPECT_EQ(job(jobs, ids[2]).state.kind, Case::queued);
  EXPECT_EQ(job(jobs, pond5[0]).state.kind, Case::uploading);  // another agency alongside

  f.transport->release("a.jpg");
  f.waitFor([&](const auto& list) { return job(list, ids[2]).state.kind == Case::uploading; });
  for (const char* name : {"b.jpg", "c.jpg", "d.jpg"}) f.transport->release(name);
  f.waitFor([&](const auto& list) { return job(list, ids[4]).state.kind == Case::uploading; });
  // A photo added while the last one runs still goes before the CSV file.
  const auto later = f.queue->enqueue({f.photo("f.jpg")}, {UploadAgencyID::dreamstime});
  f.transport->release("e.jpg");
  f.transport->release("p.jpg");
  f.queue->waitUntilIdle();
  const auto sent = f.transport->sentNames();
  ASSERT_FALSE(sent.empty());
  const auto at = [&](const char* name) { return std::find(sent.begin(), sent.end(), name) - sent.begin(); };
  for (const char* photo : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) {
    EXPECT_LT(at(photo), at("tavimond-dreamstime.csv")) << photo;
  }
  EXPECT_LE(f.transport->maxSending(), 3);
  jobs = f.queue->jobs();
  EXPECT_EQ(count(jobs, Case::verified), 8);
  EXPECT_EQ(job(jobs, later[0]).attempts, 1);
  EXPECT_EQ(f.logLines().size(), 8u);
}

TEST(UploadQueue, RefusalsAtEnqueue) {
  Fixture f;
  f.queue = f.make();
  const auto a = f.photo("a.jpg", "one");
  const auto sameName = f.photo("a.jpg", "two");
  testing::writeText(f.dir / "notes.txt", "x");
  const std::filesystem::path notUtf8 = f.dir / "bad\xff.jpg";
  f.transport->held.insert("a.jpg");
  const auto ids = f.queue->enqueue({a, a, sameName, f.dir / "notes.txt", notUtf8},
                                    {UploadAgencyID::dreamstime, UploadAgencyID::vecteezy});
  ASSERT_EQ(ids.size(), 8u);  // the second "a" is the same job, for each agency
  const auto jobs = f.queue->jobs();
  const auto text = [&](std::size_t i) { return job(jobs, ids[i]).state.text; };
  EXPECT_EQ(job(jobs, ids[0]).state.kind, Case::uploading);
  EXPECT_EQ(text(1), "Not sent: another file of this name is going to Dreamstime.");
  EXPECT_EQ(text(2), "Not sent: Dreamstime takes JPEG, JPG files here, not TXT.");
  EXPECT_EQ(text(3), "Not sent: Tavimond cannot read this file.");  // it is not there
  EXPECT_EQ(job(jobs, ids[3]).path, notUtf8.string());
  EXPECT_EQ(text(4), "Not sent: " + UploadAgency::named(UploadAgencyID::vecteezy).support.reason);
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_TRUE(job(jobs, ids[i]).finished) << i;
  // The queue file stays readable with the name in another encoding in it, byte for byte.
  const auto stored = UploadStore::load(f.dir / "support" / "uploads.json", UploadQueue::systemNow());
  ASSERT_EQ(stored.size(), 8u);
  EXPECT_EQ(job(stored, ids[3]).path, notUtf8.string());
  EXPECT_EQ(job(stored, ids[3]).remoteName, "bad\xff.jpg");
  EXPECT_TRUE(f.queue->enqueueCSV(UploadAgencyID::alamy, f.dir / "x.csv") == std::nullopt);
  EXPECT_TRUE(f.queue->enqueueCSV(UploadAgencyID::vecteezy, f.dir / "x.csv") == std::nullopt);
  f.transport->release("a.jpg");
  f.queue->waitUntilIdle();
  EXPECT_EQ(f.logLines().size(), 1u);  // refusals are never logged
  // Once the first has finished, the same photo makes a new job; a refused one blocks nothing.
  EXPECT_EQ(f.queue->enqueue({a, f.dir / "notes.txt"}, {UploadAgencyID::dreamstime}).size(), 2u);
}

// A photo queued again for an agency, as a second click on Upload does: no second job while its job
// waits or runs, and in place of a finished one the new job, so that the list keeps one job per photo
// and agency. What the list held after the second enqueue, before this rule and now:
//
//   the photo's first job                      | before                      | now
//   waiting or sending                         | 1 job                       | 1 job, the same
//   refused at once (not a type it takes)      | 2 jobs, both refused        | 1 job, refused again
//   failed (no login)                          | 2 jobs                      | 1 job, failed again
//   cancelled                                  | 2 jobs                      | 1 job, queued again
//   sent and checked                           | 2 jobs (sent; already there)| 1 job, already there
TEST(UploadQueue, ASecondEnqueueKeepsOneJobPerPhotoAndAgency) {
  Fixture f;
  f.transport->keepsFiles = true;
  f.queue = f.make();
  const auto waiting = f.photo("waiting.jpg");
  const auto sent = f.photo("sent.jpg");
  const auto cancelled = f.photo("cancelled.jpg");
  testing::writeText(f.dir / "notes.txt", "x");
  const auto refused = f.dir / "notes.txt";
  f.withoutLogin.insert(UploadAgencyID::pond5);
  f.transport->held = {"waiting.jpg", "cancelled.jpg"};
  const auto first = f.queue->enqueue({waiting, sent, cancelled, refused}, {UploadAgencyID::dreamstime});
  ASSERT_EQ(first.size(), 4u);
  const auto noLogin = f.queue->enqueue({sent}, {UploadAgencyID::pond5});
  f.waitFor([&](const auto& list) {
    return count(list, Case::verified) == 1 && count(list, Case::uploading) == 2 &&
           count(list, Case::failed) == 2;
  });
  f.queue->cancel(first[2]);
  f.waitFor([&](const auto& list) { return count(list, Case::cancelled) == 1; });

  const auto second = f.queue->enqueue({waiting, sent, cancelled, refused}, {UploadAgencyID::dreamstime});
  const auto again = f.queue->enqueue({sent}, {UploadAgencyID::pond5});
  EXPECT_EQ(second.size(), 3u) << "the waiting photo gets no second job";
  f.transport->release("waiting.jpg");
  f.transport->release("cancelled.jpg");
  f.queue->waitUntilIdle();

  const auto jobs = f.queue->jobs();
  ASSERT_EQ(jobs.size(), 5u);
  EXPECT_EQ(job(jobs, first[0]).state, UploadJob::State::verified());
  EXPECT_EQ(job(jobs, second[0]).state, UploadJob::State::skipped("Already on the server at the same size."));
  EXPECT_EQ(job(jobs, second[1]).state, UploadJob::State::verified());
  EXPECT_EQ(job(jobs, second[2]).state.text, "Not sent: Dreamstime takes JPEG, JPG files here, not TXT.");
  EXPECT_EQ(job(jobs, again[0]).state.kind, Case::failed);
  for (const Uuid& gone : {first[1], first[2], first[3], noLogin[0]})
    EXPECT_TRUE(std::none_of(jobs.begin(), jobs.end(), [&](const UploadJob& j) { return j.id == gone; }));
  EXPECT_EQ(UploadStore::load(f.dir / "support" / "uploads.json", UploadQueue::systemNow()).size(), 5u);
}

TEST(UploadQueue, OutcomesSkipsLoginsAndMissingFiles) {
  Fixture f;
  f.queue = f.make();
  const auto same = f.photo("same.jpg");
  const auto other = f.photo("other.jpg");
  const auto gone = f.photo("gone.jpg");
  const auto csv = f.dir / "tavimond-dreamstime.csv";
  testing::writeText(csv, "h\r\n");
  f.transport->remoteSizes = {
      {"same.jpg", std::filesystem::file_size(same)}, {"other.jpg", 1}, {"tavimond-dreamstime.csv", 3}};
  f.transport->held.insert("other.jpg");
  f.withoutLogin.insert(UploadAgencyID::pond5);
  const auto ids = f.queue->enqueue({same, other, gone}, {UploadAgencyID::dreamstime, UploadAgencyID::pond5});
  std::filesystem::remove(gone);
  f.transport->release("other.jpg");
  f.queue->waitUntilIdle();
  const auto csvId = f.queue->enqueueCSV(UploadAgencyID::dreamstime, csv).value();
  f.queue->waitUntilIdle();
  const auto jobs = f.queue->jobs();
  EXPECT_EQ(job(jobs, ids[0]).state, UploadJob::State::skipped("Already on the server at the same size."));
  EXPECT_EQ(job(jobs, ids[1]).state, UploadJob::State::verified());
  EXPECT_EQ(job(jobs, ids[2]).state,
            UploadJob::State::failed("The file is no longer at " + gone.string() + "."));
  EXPECT_EQ(job(jobs, ids[3]).state,
            UploadJob::State::failed("No saved login for Pond5. Add the user name and password first."));
  EXPECT_EQ(job(jobs, csvId).state, UploadJob::State::verified());  // a CSV file is never skipped by size
  const auto lines = f.logLines();
  const auto has = [&](const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  EXPECT_TRUE(has(R"("detail":"local file missing")"));
  EXPECT_TRUE(has(R"("detail":"no login","file":"same.jpg","host":"ftp.pond5.com")"));
  EXPECT_TRUE(has(R"("outcome":"skipped")"));
}

// One listing answers for every waiting photo of the folder; a photo it shows at the local size is
// asked about again before it is skipped, the others go out unasked.
TEST(UploadQueue, OneListingAnswersTheWaitingPhotos) {
  Fixture f;
  f.queue = f.make(1);
  std::vector<std::filesystem::path> photos;
  for (const char* name : {"same.jpg", "gone.jpg", "other.jpg", "new.jpg"}) photos.push_back(f.photo(name));
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(photos[0]));
  f.transport->listing = std::map<std::string, std::int64_t>{
      {"same.jpg", size}, {"gone.jpg", size}, {"other.jpg", size - 1}, {"elsewhere.jpg", 5}};
  f.transport->remoteSizes = {{"same.jpg", size}};  // gone.jpg went away after the listing
  const auto ids = f.queue->enqueue(photos, {UploadAgencyID::dreamstime});
  f.queue->waitUntilIdle();
  const auto jobs = f.queue->jobs();
  EXPECT_EQ(job(jobs, ids[0]).state.kind, Case::skipped);
  for (int i : {1, 2, 3}) EXPECT_EQ(job(jobs, ids[i]).state.kind, Case::verified) << i;
  EXPECT_EQ(f.transport->listings, 1);
  EXPECT_EQ(f.transport->asked, (std::vector<std::string>{"same.jpg", "gone.jpg"}));
}

// A listing that fails: a refused login is the job's outcome at once; a passing fault, and a listing
// that does not read whole (asked once), leave each photo to its own size check.
TEST(UploadQueue, AFailedListing) {
  for (const std::optional<Kind> kind :
       {std::optional(Kind::loginFailed), std::optional(Kind::interrupted), std::optional<Kind>()}) {
    Fixture f;
    if (kind) f.transport->listing = std::map<std::string, std::int64_t>{};
    f.transport->listingFailure = kind;
    f.queue = f.make(1);
    const auto ids = f.queue->enqueue({f.photo("a.jpg"), f.photo("b.jpg")}, {UploadAgencyID::dreamstime});
    f.queue->waitUntilIdle();
    const auto jobs = f.queue->jobs();
    if (kind == Kind::loginFailed) {
      EXPECT_EQ(job(jobs, ids[0]).state.text, "The server refused the user name or password.");
      EXPECT_EQ(job(jobs, ids[1]).state.text, UploadQueue::kNotTriedAgainText);
      EXPECT_TRUE(f.transport->asked.empty());
    } else {
      EXPECT_EQ(count(jobs, Case::verified), 2);
      EXPECT_EQ(f.transport->asked, (std::vector<std::string>{"a.jpg", "b.jpg"}));
      EXPECT_EQ(f.transport->listings, kind ? 2 : 1);
    }
  }
}

// Failures of the agency end its waiting jobs at once: a server that cannot be reached (refused, or
// silent while connecting) with the same sentence, and an account out of space in the program's words
// (the server's line may name the one photo it refused). A timeout during a transfer, and a failure
// of one file, leave the others to go on. Another agency goes on.
//
// What the waiting jobs read before, with the server's quota line given to all of them:
//   "552 Quota exceeded: [p02.jpg] won't be saved"  ->  "The server says the account is out of space
//   or over its limit. (552 Quota exceeded: [p02.jpg] won't be saved)" on p03 ... p18 as on p02.
// Now p02 keeps that sentence and the others read the sentence alone.
TEST(UploadQueue, FailuresOfTheAgencyEndItsWaitingJobs) {
  struct Row {
    Kind kind;
    std::string detail;
    bool agencyWide;
  };
  const std::vector<Row> rows{
      {Kind::cannotConnect, "curl: (7) Failed to connect to 127.0.0.1 port 21: Couldn't connect to server",
       true},
      {Kind::cannotConnect, "ssh: connect to host 10.0.0.1 port 22: Connection timed out", true},
      {Kind::cannotConnect, "Connection timed out during banner exchange", true},
      {Kind::quota, "552 Quota exceeded: [a.jpg] won't be saved", true},
      {Kind::timeout, "curl: (28) Operation timed out after 60000 milliseconds with 0 bytes received", false},
      {Kind::refused, "", false},
  };
  for (const Row& c : rows) {
    Fixture f;
    f.transport->failures["a.jpg"] = c.kind;
    f.transport->details["a.jpg"] = c.detail;
    f.transport->held = {"a.jpg"};
    f.queue = f.make(1);
    const auto ids = f.queue->enqueue({f.photo("a.jpg"), f.photo("b.jpg"), f.photo("c.jpg")},
                                      {UploadAgencyID::dreamstime});
    const auto other = f.queue->enqueue({f.photo("x.jpg")}, {UploadAgencyID::pond5});
    f.transport->release("a.jpg");
    f.queue->waitUntilIdle();
    const auto jobs = f.queue->jobs();
    const std::string sentence = TransportError(c.kind, c.detail).what();
    const std::string others =
        c.kind == Kind::quota ? std::string(TransportError::sentence(Kind::quota)) : sentence;
    EXPECT_EQ(job(jobs, ids[0]).state, UploadJob::State::failed(sentence));
    for (int i : {1, 2}) {
      if (c.agencyWide) {
        EXPECT_EQ(job(jobs, ids[i]).state, UploadJob::State::failed(others)) << c.detail;
        EXPECT_EQ(others.find("a.jpg"), std::string::npos);
        EXPECT_EQ(job(jobs, ids[i]).attempts, 0);
      } else {
        EXPECT_EQ(job(jobs, ids[i]).state.kind, Case::verified) << c.detail;
      }
    }
    EXPECT_EQ(job(jobs, other[0]).state.kind, Case::verified);
    EXPECT_EQ(f.logLines().size(), c.agencyWide ? 2u : 4u);  // the others end without a transfer
  }
}

// What a photo's unfinished send left on the server is cleared after a pause, a cancel and a failure
// in the transfer, never after a failure before it. The server file belongs to the job's run until
// that ends: a retried job waits for the clearing.
TEST(UploadQueue, RemainsOfUnfinishedSendsAreCleared) {
  Fixture f;
  f.transport->held = {"a.jpg"};
  f.transport->remoteSizes = {{"a.jpg", 5}};
  f.transport->failures = {{"b.jpg", Kind::interrupted}, {"c.jpg", Kind::loginFailed}};
  f.queue = f.make(1);
  const auto a = f.queue->enqueue({f.photo("a.jpg")}, {UploadAgencyID::dreamstime})[0];
  f.waitFor([&](const auto& list) { return job(list, a).state.kind == Case::uploading; });
  f.queue->pause();
  f.queue->waitUntilIdle();
  using Removed = std::pair<std::string, std::optional<std::int64_t>>;
  EXPECT_EQ(f.transport->removedRemains(), (std::vector<Removed>{{"a.jpg", 5}}));
  f.transport->held.insert("remains of a.jpg");
  f.queue->resume();
  f.waitFor([&](const auto& list) { return job(list, a).state.kind == Case::uploading; });
  f.queue->cancel(a);
  f.waitFor([&](const auto& list) { return job(list, a).state.kind == Case::cancelled; });
  f.queue->retry(a);  // waits: the run of the cancelled send still clears its file
  f.transport->release("a.jpg");
  EXPECT_EQ(job(f.queue->jobs(), a).state, UploadJob::State::queued());
  EXPECT_TRUE(f.transport->sentNames().empty());
  f.transport->release("remains of a.jpg");
  f.queue->waitUntilIdle();
  EXPECT_EQ(job(f.queue->jobs(), a).state, UploadJob::State::verified());
  f.queue->enqueue({f.photo("b.jpg"), f.photo("c.jpg")}, {UploadAgencyID::pond5});
  f.queue->waitUntilIdle();
  EXPECT_EQ(f.transport->removedRemains(),
            (std::vector<Removed>{{"a.jpg", 5}, {"a.jpg", 5}, {"b.jpg", std::nullopt}}));

  // A send cut before the server took the file leaves the server alone, whatever it holds.
  f.transport->cutBeforeStoring = {"d.jpg"};
  f.transport->held.insert("d.jpg");
  const auto d = f.queue->enqueue({f.photo("d.jpg")}, {UploadAgencyID::dreamstime})[0];
  f.waitFor([&](const auto& list) { return job(list, d).state.kind == Case::uploading; });
  f.queue->cancel(d);
  f.queue->waitUntilIdle();
  EXPECT_EQ(job(f.queue->jobs(), d).state, UploadJob::State::cancelled());
  EXPECT_EQ(f.transport->removedRemains().size(), 3u);
}

// A server file belongs to one send at a time per login and path, whatever the agency: two agency
// entries that reach the same account send a photo once, and the second finds it there (before, both
// sent it at the same time).
TEST(UploadQueue, OneSendPerLoginAndFileAcrossAgencies) {
  Fixture f;
  f.transport->keepsFiles = true;
  f.transport->held = {"p.jpg"};
  f.queue = f.make();
  const auto ids = f.queue->enqueue({f.photo("p.jpg")}, {UploadAgencyID::dreamstime, UploadAgencyID::pond5});
  f.waitFor(
      [&](const auto& list) { return count(list, Case::uploading) == 1 && count(list, Case::queued) == 1; });
  f.transport->release("p.jpg");
  f.queue->waitUntilIdle();
  const auto jobs = f.queue->jobs();
  EXPECT_EQ(f.transport->sentNames(), std::vector<std::string>{"p.jpg"});
  EXPECT_EQ(f.transport->maxSending(), 1);
  EXPECT_EQ(count(jobs, Case::verified), 1);
  EXPECT_EQ(count(jobs, Case::skipped), 1);
  for (const Uuid& id : ids) EXPECT_EQ(job(jobs, id).attempts, 1);
}

// A listing never outlives an upload of the file it lists, and a photo the queue verified on the server
// is never sent again on a listing's word alone.
TEST(UploadQueue, ListingsGiveWayToUploadsAndVerifiedRecords) {
  Fixture f;
  f.transport->keepsFiles = true;
  f.transport->held = {"p.jpg", "q.jpg"};
  f.queue = f.make(1);
  const auto p = f.photo("p.jpg");
  // Two agencies on one login: Pond5's listing sees no p.jpg while Dreamstime still sends it.
  f.queue->enqueue({p}, {UploadAgencyID::dreamstime});
  const auto pond5 = f.queue->enqueue({f.photo("q.jpg"), p}, {UploadAgencyID::pond5});
  f.waitFor([&](const auto& list) { return count(list, Case::uploading) == 2; });
  f.transport->release("p.jpg");
  f.waitFor([&](const auto& list) { return count(list, Case::verified) == 1; });
  f.transport->release("q.jpg");
  f.queue->waitUntilIdle();
  EXPECT_EQ(job(f.queue->jobs(), pond5[1]).state.kind, Case::skipped);

  // A listing that shows nothing of a photo verified there: asked about, found, skipped.
  f.transport->keepsFiles = false;
  f.transport->listing = std::map<std::string, std::int64_t>{};
  f.transport->asked.clear();
  const auto again = f.queue->enqueue({p}, {UploadAgencyID::dreamstime});
  f.queue->waitUntilIdle();
  EXPECT_EQ(job(f.queue->jobs(), again[0]).state.kind, Case::skipped);
  EXPECT_EQ(f.transport->asked, std::vector<std::string>{"p.jpg"});
  EXPECT_EQ(f.transport->sentNames(), (std::vector<std::string>{"p.jpg", "q.jpg"}));
}

TEST(UploadQueue, RefusedLoginStopsTheAgencysQueuedJobs) {
  Fixture f;
  f.transport->failures["a.jpg"] = Kind::loginFailed;
  f.transport->held = {"a.jpg", "b.jpg"};
  f.queue = f.make(2);
  const auto ids = f.queue->enqueue({f.photo("a.jpg"), f.photo("b.jpg"), f.photo("c.jpg"), f.photo("d.jpg")},
                                    {UploadAgencyID::dreamstime});
  const auto other = f.queue->enqueue({f.photo("x.jpg")}, {UploadAgencyID::pond5});
  f.transport->release("a.jpg");
  f.waitFor([&](const auto& list) { return job(list, ids[0]).state.kind == Case::failed; });
  f.transport->release("b.jpg");
  f.queue->waitUntilIdle();
  const auto jobs = f.queue->jobs();
  EXPECT_EQ(job(jobs, ids[0]).state.text, "The server refused the user name or password.");
  EXPECT_EQ(job(jobs, ids[1]).state.kind, Case::verified);  // already running: ends on its own
  for (int i : {2, 3}) {
    EXPECT_EQ(job(jobs, ids[i]).state.text,
              "Not tried again: the login was refused. Fix the password, then retry.");
  }
  EXPECT_EQ(job(jobs, other[0]).state.kind, Case::verified);
  EXPECT_EQ(f.logLines().size(), 3u);
}

TEST(UploadQueue, ControlsWithAHeldTransfer) {
  Fixture f;
  f.transport->held = {"a.jpg", "b.jpg"};
  f.queue = f.make(1);
  std::vector<std::vector<UploadJob>> deliveries;
  std::mutex lock;
  const auto ids = f.queue->enqueue({f.photo("a.jpg"), f.photo("b.jpg")}, {UploadAgencyID::dreamstime});
  std::condition_variable delivered;
  f.queue->subscribe([&](const std::vector<UploadJob>& jobs) {
    std::lock_guard guard(lock);
    deliveries.push_back(jobs);
    delivered.notify_all();
  });
  f.waitFor([&](const auto& list) { return job(list, ids[0]).state.kind == Case::uploading; });

  f.queue->pause();
  f.queue->waitUntilIdle();
  auto jobs = f.queue->jobs();
  EXPECT_EQ(job(jobs, ids[0]).state, UploadJob::State::queued());
  EXPECT_EQ(job(jobs, ids[0]).attempts, 1);
  EXPECT_TRUE(f.queue->paused());
  EXPECT_TRUE(f.logLines().empty());

  f.queue->resume();
  f.waitFor([&](const auto& list) { return job(list, ids[0]).state.kind == Case::uploading; });
  EXPECT_EQ(job(f.queue->jobs(), ids[0]).attempts, 2);
  f.queue->cancel(ids[1]);  // queued: cancelled, no log line
  f.queue->cancel(ids[0]);  // running: cancelled and logged
  f.queue->waitUntilIdle();
  jobs = f.queue->jobs();
  EXPECT_EQ(job(jobs, ids[0]).state, UploadJob::State::cancelled());
  EXPECT_EQ(job(jobs, ids[1]).state, UploadJob::State::cancelled());
  ASSERT_EQ(f.logLines().size(), 1u);
  EXPECT_NE(f.logLines()[0].find(R"("detail":"","file":"a.jpg")"), std::string::npos);
  EXPECT_NE(f.logLines()[0].find(R"("outcome":"cancelled")"), std::string::npos);

  f.queue->retryFailed();  // cancelled jobs are not failed ones
  EXPECT_EQ(count(f.queue->jobs(), Case::cancelled), 2);
  f.transport->release("a.jpg");
  f.transport->release("b.jpg");
  f.queue->retry(ids[0]);
  f.queue->waitUntilIdle();
  f.queue->retry(ids[0]);  // a verified job stays as it is
  jobs = f.queue->jobs();
  EXPECT_EQ(job(jobs, ids[0]).state, UploadJob::State::verified());
  EXPECT_EQ(job(jobs, ids[0]).attempts, 1);
  f.queue->clearFinished();
  EXPECT_TRUE(f.queue->jobs().empty());
  std::unique_lock guard(lock);
  EXPECT_TRUE(delivered.wait_for(guard, std::chrono::seconds(30),
                                 [&] { return !deliveries.empty() && deliveries.back().empty(); }));
  EXPECT_EQ(deliveries.front().size(), 2u);  // the first delivery is the list as it stood
}

TEST(UploadQueue, RestartFromAFileAndASecondQueueOnIt) {
  Fixture f;
  const auto store = f.dir / "support" / "uploads.json";
  std::filesystem::create_directories(store.parent_path());
  const auto a = f.photo("a.jpg");
  testing::writeText(
      store,
      R"({"jobs":[{"added":"2026-12-14T17:54:51Z","agency":"pond5","attempts":1,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"photo","path":")" +
          a.string() +
          R"(","remoteFolder":"","remoteName":"a.jpg","size":3,"state":{"uploading":{"bytes":2}}},)"
          R"({"added":"2026-12-14T17:54:51Z","agency":"pond5","attempts":1,"finished":"2026-12-14T17:55:00Z","id":"0AB1E1F8-C36C-495A-93FC-0C247A3E6E50","kind":"photo","path":"\/x.jpg","remoteFolder":"","remoteName":"x.jpg","size":3,"state":{"failed":{"_0":"The transfer failed."}}}],"version":1})");
  f.queue = f.make(0);
  auto jobs = f.queue->jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].state, UploadJob::State::queued());
  EXPECT_EQ(jobs[0].attempts, 1);
  EXPECT_EQ(jobs[1].state.kind, Case::failed);
  EXPECT_TRUE(f.queue->paused());
  f.queue->waitUntilIdle();  // paused with nothing running: at once
  EXPECT_TRUE(f.transport->sentNames().empty());

  const auto second = f.make();
  EXPECT_TRUE(second->lockedOut());
  EXPECT_TRUE(second->jobs().empty());
  EXPECT_TRUE(second->enqueue({a}, {UploadAgencyID::pond5}).empty());

  f.queue->resume();
  f.queue->waitUntilIdle();
  EXPECT_EQ(f.queue->jobs()[0].state, UploadJob::State::verified());
  EXPECT_EQ(f.queue->jobs()[0].attempts, 2);
  // The lock goes with the first queue (its last job thread may end it a moment later).
  f.queue.reset();
  do {
    f.queue = f.make();
  } while (f.queue->lockedOut());
  EXPECT_FALSE(f.queue->paused());  // only finished jobs
}

}  // namespace
}  // namespace tavimond
