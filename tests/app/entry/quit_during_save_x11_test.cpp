// The built program on a real X server with a window manager (the CTest entry tavimond_quit_under_x11
// runs this suite under xvfb-run with openbox; elsewhere it skips): Save is pressed with its key, and
// SIGTERM follows as soon as the first photo file has changed. The program quits only once every photo
// of the save is written, and the batch it leaves says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/build_config.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/json/json_writer.hpp"
#include "core/models/vision_model.hpp"
#include "core/photo/photo_file.hpp"
#include "core/records/batch_file.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A command's standard output, whatever its status.
std::string output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string text;
  char buffer[512];
  std::size_t n = 0;
  while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) text.append(buffer, n);
  return text;
}

ino_t inode(const stdfs::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(QuitDuringSaveUnderX11, SigtermRightAfterSaveWaitsForEveryPhoto) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || std::string(platform) != "xcb" || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs X11";
  const testing::TempDir home;
  for (const char* name : {"config", "data", "cache", "runtime", "photos"})
    stdfs::create_directories(home / name);
  stdfs::permissions(home / "runtime", stdfs::perms::owner_all);
  const stdfs::path config = home / "config" / build::applicationId;
  const stdfs::path data = home / "data" / build::applicationId;
  // Saving into the originals without a question, and the model counted as downloaded, so that no sheet
  // takes the keyboard.
  const json::Value settings = {{"modelID", VisionModel::small().id}, {"saveMode", "inPlace"}};
  fs::writeFileAtomically(config / "settings.json", json::write(settings));
  fs::writeFileAtomically(data / "Models" / VisionModel::small().id / ".complete",
                          VisionModel::small().revision);
  std::vector<PhotoRecord> records;
  for (int i = 0; i < 20; ++i) {
    const stdfs::path photo = home / "photos" / ("IMG_" + std::to_string(i) + ".jpg");
    testing::makePicture(photo, 1600, 1200, "[Q=95]");
    PhotoRecord record;
    record.id = Uuid::random();
    record.path = photo.string();
    record.status = PhotoRecord::Status::described;
    record.title = "Harbour " + std::to_string(i);
    record.keywords = {"harbour", "boat"};
    records.push_back(std::move(record));
  }
  BatchFile(records).save(data / "batch.json");
  const ino_t firstBefore = inode(records[0].path);

  std::vector<std::string> environment{"HOME=" + home.path().string(),
                                       "XDG_CONFIG_HOME=" + (home / "config").string(),
                                       "XDG_DATA_HOME=" + (home / "data").string(),
                                       "XDG_CACHE_HOME=" + (home / "cache").string(),
                                       "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                       "QT_QPA_PLATFORM=xcb",
                                       std::string("DISPLAY=") + std::getenv("DISPLAY"),
                                       std::string("PATH=") + std::getenv("PATH")};
  if (const char* xauthority = std::getenv("XAUTHORITY"))
    environment.push_back(std::string("XAUTHORITY=") + xauthority);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(TAVIMOND_PROGRAM), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, TAVIMOND_PROGRAM, nullptr, nullptr, argv, envp.data()), 0);

  std::string window;
  const bool shown = waitFor([&] {
    window = output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Tavimond$'");
    return !window.empty();
  });
  int status = 0;
  if (!shown) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "no window";
  }
  window = window.substr(0, window.find('\n'));
  output("xdotool windowactivate --sync " + window + " key ctrl+s");
  // The first photo is replaced by its new file: the save is under way. Quit at once.
  const bool started = waitFor([&] { return inode(records[0].path) != firstBefore; }, 10s);
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s)) << "did not quit";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(started) << "Save did not start";

  for (const auto& record : records)
    EXPECT_EQ(PhotoFile::read(record.path).title, record.title) << record.path;
  const auto batch = BatchFile::load(data / "batch.json");
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->photos.size(), records.size());
  for (const auto& record : batch->photos)
    EXPECT_EQ(record.status, PhotoRecord::Status::saved) << record.path;
}

}  // namespace
}  // namespace tavimond
