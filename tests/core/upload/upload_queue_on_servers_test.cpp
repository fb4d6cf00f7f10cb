// The queue end to end against the FTP test server: a photo sent and verified, the controls during a
// slow transfer, and a program killed in the middle of an upload.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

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

  QueueFixture(UploadServers loaded, std::string ftpUser)
      : servers(std::move(loaded)), user(std::move(ftpUser)) {
    std::filesystem::create_symlink("/usr/bin/curl", curl);
  }
  std::shared_ptr<UploadQueue> make() {
    UploadQueue::Options options;
    options.transport = std::make_shared<SystemTransport>(CurlTransport(curl, kQueueRetryDelays),
                                                          SftpTransport("/usr/bin/sftp", kQueueRetryDelays));
    options.storeFile = dir / "support" / "uploads.json";
    options.logFile = dir / "support" / "upload-log.jsonl";
    options.connections = [this](UploadAgencyID, std::stop_token) { return servers.ftp(user); };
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
