// The model setup sheet over the application model: its three states with their buttons, stopping,
// using an installed model, and a real download from a server on 127.0.0.1 that closes the sheet.
#include "app/desktop/sheets/model_setup_view.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <map>

#include "app/desktop/sheet_fixture.hpp"
#include "app/desktop/shell/app_model_qt.hpp"
#include "core/models/byte_count.hpp"
#include "core/models/model_download_error.hpp"
#include "support/http_test_server.hpp"

namespace tavimond::desktop {
namespace {

using app::AppModel;
using app::test::ManualPool;
using test::SheetTest;
// The sheet lists the two built-in entries in this order, so option(0) is the standard model and
// option(1) the small one wherever the tests index them.
const VisionModel& standard = VisionModel::standard();
const VisionModel& small = VisionModel::small();

// What the sheet offers on its right: the visible buttons' titles, in order.
std::vector<std::string> buttons(const ModelSetupView& sheet) {
  std::vector<std::string> titles;
  // isHidden() asks about the button's own hide flag and not about its parents, so the result also
  // holds while the sheet itself is not on screen. The list fixes the order that the expected
  // vectors follow: stop, close, default.
  for (auto* button : {sheet.stopButton(), sheet.closeButton(), sheet.defaultButton()})
    if (!button->isHidden()) titles.push_back(button->text().toStdString());
  return titles;
}

// Replaces the download with a scripted one. A click on the default button only queues the job; a
// test then calls downloads.runNext() to run it and loop.runPosted() to let the model and the
// sheet take in the outcome. Between those steps the downloading state can be inspected at
// leisure.
class ModelSetupTest : public SheetTest {
 protected:
  ModelSetupTest() {
    // Reads `model` and `failing` when the job runs, not when it is assigned here, so a test may
    // create the model later and change the outcome between two attempts.
    downloadModel = [this](const VisionModel& entry, const ModelDownloader::Progress& progress,
                           std::stop_token) {
      // Reported before either outcome, so a failed attempt leaves a quarter of the progress
      // behind.
      progress(entry.totalBytes() / 4, entry.totalBytes());
      if (failing) throw ModelDownloadError::http(500, "config.json");
      installModel(*model, entry);
    };
  }
  // The Qt adapter and the sheet are locals of the test body and refer to this model; as a fixture
  // member it outlives them.
  std::unique_ptr<AppModel> model;
  bool failing = false;
};

TEST_F(ModelSetupTest, ThreeStatesWithTheirButtons) {
  model = make();  // 32 GB: the standard model is recommended and chosen by default
  // Installed before the sheet is built, so the sheet opens offering the model for use instead of
  // a download.
  installModel(*model, standard);
  AppModelQt qt(*model);
  ModelSetupView sheet(qt);
  sheet.show();
  EXPECT_EQ(sheet.choice(), standard.id);
  EXPECT_TRUE(sheet.option(0)->isChecked());
  EXPECT_EQ(sheet.option(0)->text().toStdString(), standard.name + "  (recommended for this computer)");
  EXPECT_EQ(sheet.optionDetail(0)->text().toStdString(), standard.summary + " Downloaded.");
  EXPECT_EQ(sheet.optionDetail(1)->text().toStdString(), small.summary);
  EXPECT_EQ(buttons(sheet), (std::vector<std::string>{"Close", "Use This Model"}));
  EXPECT_TRUE(sheet.progressBlock()->isHidden());
  EXPECT_TRUE(sheet.errorLabel()->isHidden());
  EXPECT_TRUE(sheet.defaultButton()->isDefault());
  shot("model-setup-idle", &sheet);
  expectTextsFit(&sheet);

  // The other entry switches the default button at once.
  sheet.option(1)->click();
  EXPECT_EQ(sheet.choice(), small.id);
  const std::string download = "Download " + byteCountText(small.totalBytes());
  EXPECT_EQ(buttons(sheet), (std::vector<std::string>{"Close", download}));

  // Downloading: the progress block and "Stop Download" alone.
  failing = true;
  sheet.defaultButton()->click();
  EXPECT_EQ(buttons(sheet), (std::vector<std::string>{"Stop Download"}));
  EXPECT_FALSE(sheet.progressBlock()->isHidden());
  // The job is queued but has not run, so no progress has been reported yet.
  EXPECT_EQ(sheet.progressLabel()->text().toStdString(), "Zero KB of " + byteCountText(small.totalBytes()));
  shot("model-setup-downloading", &sheet);
  expectTextsFit(&sheet);

  // Failed: the downloader's sentence in red under the progress, and the download offered again.
  ASSERT_TRUE(downloads.runNext());
  loop.runPosted();
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(sheet.errorLabel()->text().toStdString(),
            "The download of config.json failed (HTTP 500). Try again later.");
  EXPECT_FALSE(sheet.errorLabel()->isHidden());
  EXPECT_FALSE(sheet.progressBlock()->isHidden());
  // The quarter reported before the throw stays on the bar: 250 stands for 25 percent, so the bar
  // counts in thousandths.
  EXPECT_EQ(sheet.progressBar()->value(), 250);
  EXPECT_EQ(buttons(sheet), (std::vector<std::string>{"Close", download}));
  shot("model-setup-failed", &sheet);
  expectTextsFit(&sheet);

  // Again, successfully: the sheet closes without a click and the model is the chosen one.
  failing = false;
  sheet.defaultButton()->click();
  // The old error goes at the click, before the new job has run.
  EXPECT_TRUE(sheet.errorLabel()->isHidden());
  ASSERT_TRUE(downloads.runNext());
  loop.runPosted();
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(model->modelID(), small.id);
}

// Two rounds on one model. With nothing installed, stopping returns the sheet to its idle buttons
// and leaves it open. With the standard model installed, stopping the download of the small one
// closes the sheet, although the small one is still missing.
TEST_F(ModelSetupTest, StoppingClosesOnlyWhenTheChosenModelIsInstalled) {
  model = make();
  {
    // The block ends the first sheet and its adapter before the second pair is built on the same
    // model.
    AppModelQt qt(*model);
    ModelSetupView sheet(qt);  // nothing installed: the recommended entry, to download
    sheet.show();
    EXPECT_EQ(sheet.choice(), standard.id);
    EXPECT_EQ(buttons(sheet),
              (std::vector<std::string>{"Close", "Download " + byteCountText(standard.totalBytes())}));
    sheet.defaultButton()->click();
    sheet.stopButton()->click();
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.progressBlock()->isHidden());
    EXPECT_EQ(buttons(sheet).size(), 2u);
  }
  // No one ran the first round's job; dropping it gives the second round an empty queue.
  downloads.jobs.clear();
  installModel(*model, standard);
  AppModelQt qt(*model);
  ModelSetupView sheet(qt);
  sheet.show();
  sheet.option(1)->click();
  sheet.defaultButton()->click();
  sheet.stopButton()->click();
  EXPECT_FALSE(sheet.isVisible());
}

TEST_F(ModelSetupTest, UseThisModelStoresTheChoice) {
  model = make();
  installModel(*model, standard);
  installModel(*model, small);
  std::vector<AppModel::Field> heard;
  // Observes only after both installs, so `heard` holds just what the sheet causes.
  model->observe([&](const AppModel::Change& change) { heard.push_back(change.field); });
  AppModelQt qt(*model);
  ModelSetupView sheet(qt);
  sheet.show();
  sheet.option(1)->click();
  EXPECT_EQ(sheet.optionDetail(1)->text().toStdString(), small.summary + " Downloaded.");
  sheet.defaultButton()->click();
  EXPECT_EQ(model->modelID(), small.id);
  // Exactly one change: opening the sheet and picking an option notify nothing, and accepting
  // stores the choice once.
  EXPECT_EQ(heard, std::vector<AppModel::Field>{AppModel::Field::settings});
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_FALSE(sheet.isVisible());
}

// The real downloader behind the sheet, against a made-up model served on 127.0.0.1.
TEST_F(ModelSetupTest, ARealDownloadClosesTheSheetAndSelectsTheModel) {
  // A copy keeps the small model's id and revision; only the repository and the files are
  // replaced.
  VisionModel made = VisionModel::small();
  made.repo = "org/made-up";
  made.files.clear();
  const std::map<std::string, std::string> contents{{"config.json", R"({"a": 1})"},
                                                    {"weights.safetensors", std::string(300000, 'w')}};
  for (const auto& [name, bytes] : contents) {
    testing::writeText(dir / name, bytes);
    // Size and hash are taken from the same bytes the server sends, so the entry and the download
    // agree. The copy in `dir` is written only to be hashed; the server answers from `contents`.
    made.files.push_back({name, static_cast<std::int64_t>(bytes.size()), ModelStore::sha256(dir / name)});
  }
  testing::HttpTestServer server([&](const std::string& path) -> testing::HttpTestServer::Response {
    // The part after the last slash: a path ending in "/config.json" gives "config.json".
    const std::string name = path.substr(path.rfind('/') + 1);
    // The whole path must match, not just the file name, so a wrongly built address gets a 404.
    // Checking the name as well keeps contents.at() below from throwing.
    if (path != "/" + made.repo + "/resolve/" + made.revision + "/" + name || !contents.contains(name))
      return {404, "not here"};
    return {200, contents.at(name)};
  });
  // Built by hand instead of with make(), without the scripted download, and with the hub address
  // pointing at the local server.
  model = std::make_unique<AppModel>(AppModel::Dependencies{
      .folders = folders,
      .settings = SettingsStore(dir / "settings.json"),
      .loop = loop,
      .pool = inlinePool,
      .prompter = prompter,
      .sysLog = sysLog,
      .places = &app::test::places(),
      .runtime = runtime,
      .physicalMemory = 32'000'000'000ull,
      .background = &background,
      .hubAddress = server.baseUrl(),
  });
  AppModelQt qt(*model);
  // The entries are passed in, so the made-up model takes the second place, option(1).
  ModelSetupView sheet(qt, nullptr, {VisionModel::standard(), made});
  sheet.show();
  sheet.option(1)->click();
  sheet.defaultButton()->click();
  // Runs the loop until the model reports the end of the download; a failure ends it too, which
  // the checks below would then reveal.
  ASSERT_TRUE(loop.runUntil([&] { return !model->downloading(); }));
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(model->modelID(), made.id);
  EXPECT_TRUE(model->store().isInstalled(made));
}

}  // namespace
}  // namespace tavimond::desktop
