// The queue end to end against the FTP test server: a photo sent and verified, the controls during a
// slow transfer, and a program killed in the middle of an upload.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/photo/photo_file.hpp"
#include "core/upload/system_transport.hpp"
#include "core/upload/upload_queue.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "upload_servers.hpp"

extern char** environ;

namespace tavimond::testing {
namespace {

using Case = UploadJob::State::Case;

// A 3-megapixel JPEG of about `bytes` bytes (random bytes after the picture; only the header is read).
std::filesystem::path bigPhoto(const std::filesystem::path& path, std::size_t bytes) {
  makePicture(path, 2000, 1500);
  std::string tail(bytes - std::min(bytes, std::filesystem::file_size(path)), '\0');
  std::mt19937 random(11);
  for (char& c : tail) c = static_cast<char>(random());
  std::ofstream(path, std::ios::app | std::ios::binary) << tail;
  return path;
}

// Processes whose first argument is `program` (a link to curl made for one test).
int processesRunning(const std::string& program) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    std::string argv0;
    if (in && std::getline(in, argv0, '\0') && argv0 == program) ++count;
  }
  return count;
}

struct QueueFixture {
  UploadServers servers;
  TempDir dir;
  std::string user;
  std::string curl = (dir / "curl").string();  // a link, so that this test's curl can be found
  std::shared_ptr<UploadQueue> queue;
  // The login of each agency; the FTP user's by default.
  std::function<UploadConnection(UploadAgencyID)> login = [this](UploadAgencyID) {
    return servers.ftp(user);
  };
  std::vector<double> delays = kQueueRetryDelays;

  QueueFixture(UploadServers loaded, std::string ftpUser)
      : servers(std::move(loaded)), user(std::move(ftpUser)) {
    std::filesystem::create_symlink("/usr/bin/curl", curl);
  }
  std::shared_ptr<UploadQueue> make() {
    UploadQueue::Options options;
    // ssh reads the account's home folder, not HOME: this test's own known_hosts.
    options.transport = std::make_shared<SystemTransport>(
        CurlTransport(curl, delays),
        SftpTransport("/usr/bin/sftp", delays, sleepUnlessStopped,
                      {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + (dir / "known_hosts").string()}));
    options.storeFile = dir / "support" / "uploads.json";
    options.logFile = dir / "support" / "upload-log.jsonl";
    options.connections = [this](UploadAgencyID agency, std::stop_token) { return login(agency); };
    return UploadQueue::create(std::move(options));
  }
  void waitFor(const std::function<bool(const UploadJob&)>& ready) {
    std::mutex lock;
    std::condition_variable changed;
    const auto id = queue->subscribe([&](const std::vector<UploadJob>&) {
      std::lock_guard guard(lock);
      changed.notify_all();
    });
    std::unique_lock guard(lock);
    const bool met =
        changed.wait_for(guard, std::chrono::seconds(60), [&] { return ready(queue->jobs().at(0)); });
    guard.unlock();
    queue->unsubscribe(id);
    ASSERT_TRUE(met) << "the job never got there";
  }
  std::string log() {
    const auto path = dir / "support" / "upload-log.jsonl";
    return std::filesystem::exists(path) ? readText(path) : "";
  }
};

#define REQUIRE_SERVERS()                                                                          \
  const auto loaded = UploadServers::load();                                                       \
  if (!loaded) GTEST_SKIP() << "the upload servers run only under ctest (fixture upload_servers)"; \
  static_assert(true)

TEST(UploadQueueOnServers, PhotoSentAndVerified) {
  REQUIRE_SERVERS();
  QueueFixture f(*loaded, "ok");
  f.queue = f.make();
  const auto photo = bigPhoto(f.dir / (uniqueFolder("queue") + ".jpg"), 400'000);
  f.queue->enqueue({photo}, {UploadAgencyID::dreamstime});
  f.queue->waitUntilIdle();
  const auto job = f.queue->jobs().at(0);
  EXPECT_EQ(job.state, UploadJob::State::verified());
  EXPECT_EQ(readText(f.servers.ftpRoot / "ok" / photo.filename()), readText(photo));
  EXPECT_NE(f.log().find(R"("host":"127.0.0.1","outcome":"verified")"), std::string::npos) << f.log();
  // Sent again: the server has it at the same size. The new job takes the finished one's place.
  f.queue->enqueue({photo}, {UploadAgencyID::dreamstime});
  f.queue->waitUntilIdle();
  ASSERT_EQ(f.queue->jobs().size(), 1u);
  EXPECT_EQ(f.queue->jobs().at(0).state.kind, Case::skipped);
}

// A file named in Latin-1, not UTF-8: sent by its bytes, kept so in the queue file, skipped when it
// is there; the log shows the name with U+FFFD.
TEST(UploadQueueOnServers, ANameInAnotherEncoding) {
  REQUIRE_SERVERS();
  QueueFixture f(*loaded, "ok");
  f.queue = f.make();
  const std::string name = uniqueFolder("caf\xe9") + ".jpg";
  const auto photo = bigPhoto(f.dir / name, 400'000);
  f.queue->enqueue({photo}, {UploadAgencyID::dreamstime});
  f.queue->waitUntilIdle();
  ASSERT_EQ(f.queue->jobs().at(0).state, UploadJob::State::verified()) << f.queue->jobs().at(0).state.text;
  EXPECT_EQ(readText(f.servers.ftpRoot / "ok" / name), readText(photo));
  EXPECT_NE(f.log().find("caf\xef\xbf\xbd"), std::string::npos) << f.log();
  f.queue->enqueue({photo}, {UploadAgencyID::dreamstime});
  f.queue->waitUntilIdle();
  ASSERT_EQ(f.queue->jobs().size(), 1u);
  EXPECT_EQ(f.queue->jobs().at(0).state.kind, Case::skipped);
  f.queue.reset();
  do {
    f.queue = f.make();
  } while (f.queue->lockedOut());
  EXPECT_EQ(f.queue->jobs().at(0).path, photo.string());
  EXPECT_EQ(f.queue->jobs().at(0).remoteName, name);
}

// A corrected keyword usually keeps the file's size: the server's copy is replaced all the same, and
// the unchanged file is then skipped again. A file on the server that the queue never verified is
// judged by its size, as before (also after the queue file is gone, as after a crash mid-queue).
TEST(UploadQueueOnServers, ChangedFileOfTheSameSizeIsSentAgain) {
  REQUIRE_SERVERS();
  QueueFixture f(*loaded, "ok");
  f.queue = f.make();
  const auto photo = f.dir / (uniqueFolder("same-size") + ".jpg");
  makePicture(photo, 2000, 1500);  // large enough for the agency
  PhotoFile::write("Sunset over dunes", "", {"sand", "dunes", "desert"}, photo, photo);
  const auto onServer = f.servers.ftpRoot / "ok" / photo.filename();
  const auto upload = [&] {
    f.queue->enqueue({photo}, {UploadAgencyID::dreamstime});
    f.queue->waitUntilIdle();
    return f.queue->jobs().back().state.kind;
  };
  ASSERT_EQ(upload(), Case::verified) << f.queue->jobs().back().state.text;
  const auto before = std::filesystem::file_size(photo);
  PhotoFile::write("Sunset over dunes", "", {"sand", "dunas", "desert"}, photo, photo);
  ASSERT_EQ(std::filesystem::file_size(photo), before) << "the fixture must keep its size";
  const std::string bytes = readText(photo);
  EXPECT_EQ(upload(), Case::verified);
  EXPECT_EQ(readText(onServer), bytes);
  EXPECT_EQ(upload(), Case::skipped);

  // Another machine's copy of the same size, with no record of ours: kept.
  const auto other = f.dir / (uniqueFolder("theirs") + ".jpg");
  writeText(other, bytes);
  writeText(f.servers.ftpRoot / "ok" / other.filename(), std::string(bytes.size(), 'x'));
  f.queue->enqueue({other}, {UploadAgencyID::dreamstime});
  f.queue->waitUntilIdle();
  EXPECT_EQ(f.queue->jobs().back().state.kind, Case::skipped);
  EXPECT_EQ(readText(f.servers.ftpRoot / "ok" / other.filename()), std::string(bytes.size(), 'x'));
}

// A cleanup removes only what its own send wrote. The server holds a complete " lead  two.jpg"; the
// corrected copy's first connection drops as its STOR goes out, and the user cancels during the pause
// before the next attempt: the server's copy stays, byte for byte.
//
// What the earlier rule (remove after any send that had been started, below what the size check
// before it said, a listing's word included) did on a server that holds a complete earlier copy, and
// what happens now:
//   sequence                                                       earlier rule          now
//   listing drops the leading space; cut before the STOR; cancel   DELE of the copy      kept
//   dot file a listing hides; cut before the STOR; cancel          DELE of the copy      kept
//   name listed as it is; cut before the STOR; cancel              kept (same size)      kept
//   STOR refused (553); the job fails                              kept (not a cut)      kept
//   STOR taken, cut after 1 MB; cancel in the pause                DELE of the part      DELE of the part
//   no file before; STOR taken; pause                              DELE of the part      DELE of the part
//   server without SIZE; STOR taken; cancel                        DELE of the part      part kept (what
//                                                                  (listing's word)      it held unknown)
TEST(UploadQueueOnServers, ACleanupNeverRemovesACopyItDidNotWrite) {
  REQUIRE_SERVERS();
  QueueFixture f(*loaded, "cutAtStor");
  f.queue = f.make();
  const std::string name = " lead  two" + uniqueFolder("") + ".jpg";
  const auto earlier = bigPhoto(f.dir / "earlier.jpg", 300'000);
  const auto onServer = f.servers.ftpRoot / "cutAtStor" / name;
  std::filesystem::copy_file(earlier, onServer, std::filesystem::copy_options::overwrite_existing);
  const auto photo = bigPhoto(f.dir / name, 400'000);
  f.queue->enqueue({photo}, {UploadAgencyID::dreamstime});
  // Waiting for another process: the server notes the STOR before it drops the connection.
  for (int i = 0; i < 400 && f.servers.storCount("cutAtStor", "/" + name) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(f.servers.storCount("cutAtStor", "/" + name), 1);
  f.queue->cancel(f.queue->jobs().at(0).id);
  f.queue->waitUntilIdle();
  EXPECT_EQ(f.queue->jobs().at(0).state, UploadJob::State::cancelled());
  EXPECT_EQ(f.servers.storCount("cutAtStor", "/" + name), 1);
  ASSERT_TRUE(std::filesystem::exists(onServer));
  EXPECT_EQ(readText(onServer), readText(earlier));
}

// Names a listing may show otherwise than the server holds them: a leading space, a dot file. Over
// FTP and SFTP a photo the server holds at its size is not sent again, and one that is sent is
// verified (before, over SFTP, four whole puts ended in "not on the server after the upload").
TEST(UploadQueueOnServers, NamesThatListingsTrimOrHide) {
  REQUIRE_SERVERS();
  QueueFixture f(*loaded, "ok");
  const std::string unique = uniqueFolder("");
  std::vector<std::filesystem::path> photos;
  for (const std::string& name :
       {" lead  two" + unique + ".jpg", ".dot" + unique + ".jpg", " new" + unique + ".jpg"})
    photos.push_back(bigPhoto(f.dir / name, 400'000));
  for (const auto& root : {f.servers.ftpRoot / "ok", f.servers.sftpRoot}) {
    for (int i : {0, 1}) std::filesystem::copy_file(photos[i], root / photos[i].filename());
  }
  f.queue = f.make();
  for (const bool sftp : {false, true}) {
    SCOPED_TRACE(sftp ? "sftp" : "ftp");
    f.login = [&, sftp](UploadAgencyID) {
      return sftp ? f.servers.sftp(f.servers.clientKey) : f.servers.ftp("ok");
    };
    const auto ids = f.queue->enqueue(photos, {UploadAgencyID::dreamstime});
    f.queue->waitUntilIdle();
    const auto jobs = f.queue->jobs();
    const auto state = [&](const Uuid& id) {
      return std::find_if(jobs.begin(), jobs.end(), [&](const UploadJob& job) { return job.id == id; })
          ->state;
    };
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(state(ids[0]).kind, Case::skipped) << state(ids[0]).text;
    EXPECT_EQ(state(ids[1]).kind, Case::skipped) << state(ids[1]).text;
    EXPECT_EQ(state(ids[2]), UploadJob::State::verified()) << state(ids[2]).text;
  }
  EXPECT_EQ(f.servers.storCount("ok", "/" + photos[0].filename().string()), 0);
  EXPECT_EQ(f.servers.storCount("ok", "/" + photos[1].filename().string()), 0);
  EXPECT_EQ(f.servers.storCount("ok", "/" + photos[2].filename().string()), 1);
  EXPECT_EQ(readText(f.servers.sftpRoot / photos[2].filename()), readText(photos[2]));
}

// Two agency entries whose logins reach the same account: each photo goes once, over FTP and SFTP;
// the other agency's job finds it there (before, both sent many photos at the same time).
TEST(UploadQueueOnServers, TwoAgenciesOnOneAccountSendEachPhotoOnce) {
  REQUIRE_SERVERS();
  QueueFixture f(*loaded, "ok");
  f.queue = f.make();
  for (const bool sftp : {false, true}) {
    SCOPED_TRACE(sftp ? "sftp" : "ftp");
    f.login = [&, sftp](UploadAgencyID) {
      return sftp ? f.servers.sftp(f.servers.clientKey) : f.servers.ftp("ok");
    };
    std::vector<std::filesystem::path> photos;
    for (int i = 0; i < 8; ++i)
      photos.push_back(bigPhoto(f.dir / (uniqueFolder("shared") + ".jpg"), 300'000));
    const auto ids = f.queue->enqueue(photos, {UploadAgencyID::dreamstime, UploadAgencyID::pond5});
    f.queue->waitUntilIdle();
    const auto jobs = f.queue->jobs();
    for (const auto& photo : photos) {
      int verified = 0;
      int skipped = 0;
      for (const Uuid& id : ids) {
        const auto& job =
            *std::find_if(jobs.begin(), jobs.end(), [&](const UploadJob& j) { return j.id == id; });
        if (job.path != photo.string()) continue;
        verified += job.state.kind == Case::verified ? 1 : 0;
        skipped += job.state.kind == Case::skipped ? 1 : 0;
      }
      EXPECT_EQ(verified, 1) << photo;
      EXPECT_EQ(skipped, 1) << photo;
      if (!sftp) {
        EXPECT_EQ(f.servers.storCount("ok", "/" + photo.filename().string()), 1) << photo;
      }
    }
  }
}

// Something that takes connections and never says a word (an FTP server without its greeting, an
// SSH server without its banner): the agency's queue ends with its first photo, over SFTP as over
// FTP, with "Could not reach the server" (before, over SFTP, each photo waited out its own attempts).
TEST(UploadQueueOnServers, ASilentServerEndsTheAgencysQueue) {
  REQUIRE_SERVERS();
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 64), 0);  // the kernel takes the connections; nobody answers them
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  QueueFixture f(*loaded, "ok");
  f.delays = {};  // one attempt per photo: the test waits out one connect timeout (20 s)
  f.login = [&](UploadAgencyID agency) {
    UploadConnection connection =
        agency == UploadAgencyID::pond5 ? f.servers.sftp(f.servers.clientKey) : f.servers.ftp("ok");
    connection.port = port;
    return connection;
  };
  f.queue = f.make();
  std::vector<std::filesystem::path> photos;
  for (int i = 0; i < 3; ++i)
    photos.push_back(bigPhoto(f.dir / ("silent" + std::to_string(i) + ".jpg"), 300'000));
  f.queue->enqueue(photos, {UploadAgencyID::dreamstime, UploadAgencyID::pond5});
  f.queue->waitUntilIdle();
  ::close(listener);
  const auto jobs = f.queue->jobs();
  ASSERT_EQ(jobs.size(), 6u);
  for (const UploadJob& job : jobs) {
    SCOPED_TRACE(UploadAgency::named(job.agency).name + " " + job.fileName());
    EXPECT_EQ(job.state.kind, Case::failed);
    EXPECT_TRUE(job.state.text.starts_with("Could not reach the server.")) << job.state.text;
  }
  // Two photos of each agency tried at once (the limit); the third ended with them, untried.
  EXPECT_EQ(std::count_if(jobs.begin(), jobs.end(), [](const UploadJob& job) { return job.attempts == 0; }),
            2);
  for (const UploadJob& job : jobs) {
    if (job.agency == UploadAgencyID::pond5) {
      EXPECT_NE(job.state.text.find("banner exchange"), std::string::npos) << job.state.text;
    }
  }
}

TEST(UploadQueueOnServers, PauseResumeCancelAndRetryDuringASlowTransfer) {
  REQUIRE_SERVERS();
  QueueFixture f(*loaded, "slow");
  f.queue = f.make();
  const auto photo = bigPhoto(f.dir / (uniqueFolder("slow") + ".jpg"), 16'000'000);
  f.queue->enqueue({photo}, {UploadAgencyID::dreamstime});
  const auto sending = [](const UploadJob& job) {
    return job.state.kind == Case::uploading && job.state.bytes > 0;
  };
  f.waitFor(sending);

  f.queue->pause();
  f.queue->waitUntilIdle();
  EXPECT_EQ(f.queue->jobs().at(0).state, UploadJob::State::queued());
  EXPECT_EQ(f.queue->jobs().at(0).attempts, 1);
  EXPECT_EQ(processesRunning(f.curl), 0);
  EXPECT_EQ(f.log(), "");
  // Paused or cancelled: the part on the server goes (the resumed job sends the whole file again).
  const auto onServer = f.servers.ftpRoot / "slow" / photo.filename();
  EXPECT_FALSE(std::filesystem::exists(onServer));

  f.queue->resume();
  f.waitFor(sending);
  EXPECT_EQ(f.queue->jobs().at(0).attempts, 2);
  f.queue->cancel(f.queue->jobs().at(0).id);
  f.queue->waitUntilIdle();
  EXPECT_EQ(f.queue->jobs().at(0).state, UploadJob::State::cancelled());
  EXPECT_EQ(processesRunning(f.curl), 0);
  EXPECT_NE(f.log().find(R"("detail":"")"), std::string::npos);
  EXPECT_NE(f.log().find(R"("outcome":"cancelled")"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(onServer));

  f.queue->retry(f.queue->jobs().at(0).id);
  f.waitFor([](const UploadJob& job) { return job.state.kind == Case::uploading; });
  f.queue->cancelAll();
  f.queue->waitUntilIdle();
  EXPECT_EQ(f.queue->jobs().at(0).state, UploadJob::State::cancelled());
  EXPECT_EQ(processesRunning(f.curl), 0);
}

// Run only by the next test, in a process of its own that the test kills.
TEST(UploadQueueOnServers, DISABLED_UploadUntilKilled) {
  const char* folder = std::getenv("TAVIMOND_QUEUE_CHILD_DIR");
  const auto loaded = UploadServers::load();
  ASSERT_TRUE(folder && std::getenv("TAVIMOND_QUEUE_CHILD_PHOTO") && loaded);
  UploadQueue::Options options;
  const std::filesystem::path base = folder;
  options.transport = std::make_shared<CurlTransport>((base / "curl").string(), kQueueRetryDelays);
  options.storeFile = base / "support" / "uploads.json";
  options.logFile = base / "support" / "upload-log.jsonl";
  options.connections = [&](UploadAgencyID, std::stop_token) { return loaded->ftp("slow"); };
  const auto queue = UploadQueue::create(std::move(options));
  std::mutex lock;
  queue->subscribe([&](const std::vector<UploadJob>& jobs) {
    std::lock_guard guard(lock);
    if (!jobs.empty() && jobs[0].state.kind == Case::uploading) std::ofstream(base / "started") << "1";
  });
  queue->enqueue({base / std::getenv("TAVIMOND_QUEUE_CHILD_PHOTO")}, {UploadAgencyID::dreamstime});
  queue->waitUntilIdle();
}

TEST(UploadQueueOnServers, KilledMidUploadLosesNothing) {
  REQUIRE_SERVERS();
  QueueFixture f(*loaded, "slow");
  const std::string name = uniqueFolder("killed") + ".jpg";
  const auto photo = bigPhoto(f.dir / name, 1'200'000);
  ::setenv("TAVIMOND_QUEUE_CHILD_DIR", f.dir.path().c_str(), 1);
  ::setenv("TAVIMOND_QUEUE_CHILD_PHOTO", name.c_str(), 1);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::vector<std::string> args{self, "--gtest_filter=UploadQueueOnServers.DISABLED_UploadUntilKilled",
                                "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  ::unsetenv("TAVIMOND_QUEUE_CHILD_DIR");
  ::unsetenv("TAVIMOND_QUEUE_CHILD_PHOTO");
  // Waiting for another process: there is no clock to inject here. Killed once the job has started
  // and the server holds part of the file.
  const auto onServer = f.servers.ftpRoot / "slow" / name;
  const auto sending = [&] {
    std::error_code ignored;
    return std::filesystem::exists(f.dir / "started") && std::filesystem::file_size(onServer, ignored) > 0 &&
           std::filesystem::file_size(onServer, ignored) != static_cast<std::uintmax_t>(-1);
  };
  for (int i = 0; i < 600 && !sending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(sending());
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int i = 0; i < 200 && processesRunning(f.curl) > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(processesRunning(f.curl), 0) << "curl outlived the killed program";

  f.queue = f.make();
  ASSERT_EQ(f.queue->jobs().size(), 1u);
  EXPECT_EQ(f.queue->jobs()[0].state, UploadJob::State::queued());
  EXPECT_TRUE(f.queue->paused());
  f.queue->resume();
  f.queue->waitUntilIdle();
  EXPECT_EQ(f.queue->jobs()[0].state, UploadJob::State::verified());
  EXPECT_EQ(readText(f.servers.ftpRoot / "slow" / name), readText(photo));
}

}  // namespace
}  // namespace tavimond::testing
