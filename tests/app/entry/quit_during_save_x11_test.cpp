// The built program on a real X server with a window manager (the CTest entry tavimond_quit_under_x11
// runs this suite under xvfb-run with openbox; elsewhere it skips): Save is pressed with its key, and
// SIGTERM follows as soon as the first photo file has changed. The program quits only once every photo
// of the save is written, and the batch it leaves says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/entry/program_on_x11.hpp"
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

using testing::waitFor;

std::string output(const std::string& command) { return testing::commandOutput(command); }

ino_t inode(const stdfs::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(QuitDuringSaveUnderX11, SigtermRightAfterSaveWaitsForEveryPhoto) {
  if (!testing::onX11()) GTEST_SKIP() << "needs X11";
  const testing::TempDir home;
  testing::makeXdgFolders(home.path());
  stdfs::create_directories(home / "photos");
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

  testing::Child program({TAVIMOND_PROGRAM}, testing::programEnvironment(home.path()));
  const pid_t pid = program.pid();
  ASSERT_GT(pid, 0);

  std::string window;
  const bool shown = waitFor([&] {
    window = output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Tavimond$'");
    return !window.empty();
  });
  ASSERT_TRUE(shown) << "no window";
  window = window.substr(0, window.find('\n'));
  output("xdotool windowactivate --sync " + window + " key ctrl+s");
  // The first photo is replaced by its new file: the save is under way. Quit at once.
  const bool started = waitFor([&] { return inode(records[0].path) != firstBefore; }, 10s, 5ms);
  ::kill(pid, SIGTERM);
  const auto status = program.waitForEnd(20s);
  ASSERT_TRUE(status) << "did not quit";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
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
