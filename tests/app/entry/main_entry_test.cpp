// The tavimond program run as a user runs it: arguments in, one JSON document and an exit code out.
#include "core/build_config.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/json/json_writer.hpp"
#include "core/models/vision_model.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tavimond {
namespace {

using testing::TempDir;

struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
  json::Value json() const { return json::parse(out); }
};

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    config = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / build::applicationId;
    data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / build::applicationId;
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(data);
    const json::Value settings = {{"modelID", VisionModel::small().id}, {"rankKeywords", "no"}};
    fs::writeFileAtomically(config / "settings.json", json::write(settings));
  }

  ProgramRun run(const std::vector<std::string>& arguments) {
    // No display at all: the headless and assistant modes must never reach for one.
    std::string command = "cd '" + work.path().string() +
                          "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" TAVIMOND_PROGRAM "'";
    for (const auto& a : arguments) command += " '" + a + "'";
    command += " </dev/null >'" + (work / "out").string() + "' 2>'" + (work / "err").string() + "'";
    const int status = std::system(command.c_str());
    ProgramRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = testing::readText(work / "out");
    r.err = testing::readText(work / "err");
    return r;
  }

  void installMarker(const VisionModel& model) {
    fs::writeFileAtomically(data / "Models" / model.id / ".complete", model.revision);
  }

  TempDir work;
  std::filesystem::path config;
  std::filesystem::path data;
};

std::string notDownloaded(const VisionModel& model) {
  return "The " + model.name + " model is not downloaded yet. Open Tavimond once to download it.";
}

TEST_F(ProgramTest, ArgumentsAndExitCodes) {
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string error;  // the top-level "error", empty for none
  };
  const std::vector<Case> cases = {
      {{"--describe"}, 64, "No photos were given."},
      {{"--describe", "--no-check", "--no-rank"}, 64, "No photos were given."},
      {{"--check"}, 64, "No photos were given."},
      {{"--describe", "a.jpg"}, 69, notDownloaded(VisionModel::small())},
      {{"--describe", "--model", "Small", "a.jpg"}, 69, notDownloaded(VisionModel::standard())},
      {{"--describe", "--model", "--no-rank", "a.jpg"}, 69, notDownloaded(VisionModel::standard())},
      {{"--describe", "a.jpg", "--model"}, 69, notDownloaded(VisionModel::small())},
  };
  for (const auto& c : cases) {
    ProgramRun r = run(c.arguments);
    EXPECT_EQ(r.code, c.code) << c.arguments.size();
    EXPECT_EQ(r.json()["error"], c.error);
    EXPECT_EQ(r.json()["results"], json::Value::array());
    EXPECT_EQ(r.out.back(), '\n');
  }
  // The exact document.
  EXPECT_EQ(run({"--describe"}).out, "{\n  \"error\" : \"No photos were given.\",\n  \"results\" : []\n}\n");
}

TEST_F(ProgramTest, OtherModes) {
  // The assistant server, with nothing on its input, ends at once.
  ProgramRun mcp = run({"--mcp", "--describe", "x.jpg"});
  EXPECT_EQ(mcp.code, 0);
  EXPECT_EQ(mcp.err, "");
  EXPECT_EQ(mcp.out, "");

  // Any other first argument starts the desktop program, which needs a display.
  ProgramRun desktop = run({"--Describe", "x.jpg"});
  EXPECT_NE(desktop.code, 0);
  EXPECT_EQ(desktop.out, "");
}

TEST_F(ProgramTest, CheckModeReportsEveryPathInOrder) {
  const std::string photo = (work / "photo.png").string();
  testing::makePicture(photo, 480, 320);
  ProgramRun r = run({"--check", "--describe", "a.jpg", "--no-check", photo});
  ASSERT_EQ(r.code, 0) << r.out;
  const json::Value results = r.json()["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["path"], (work / "--describe").string());
  EXPECT_EQ(results[1]["path"], (work / "a.jpg").string());
  EXPECT_EQ(results[1]["error"], "The photo could not be checked.");
  EXPECT_EQ(results[1].size(), 2u);
  EXPECT_EQ(results[2]["path"], photo);
  for (const char* key : {"findings", "sharpness", "faces", "text"})
    EXPECT_TRUE(results[2].contains(key)) << key;
  EXPECT_EQ(r.err, "");
  // Sorted keys and escaped slashes, as the headless JSON is written.
  EXPECT_NE(r.out.find("\\/"), std::string::npos);
}

TEST_F(ProgramTest, CheckModeNamesEachPhotoByOneAbsoluteNormalPath) {
  std::filesystem::create_directories(work / "sub");
  testing::makePicture(work / "sub" / "a.png", 64, 48);
  ProgramRun r = run({"--check", "./sub/a.png", "sub/../sub/a.png", "sub/./../sub//a.png"});
  ASSERT_EQ(r.code, 0) << r.out;
  const json::Value results = r.json()["results"];
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) {
    EXPECT_EQ(result["path"], (std::filesystem::canonical(work.path()) / "sub" / "a.png").string());
    EXPECT_FALSE(result.contains("error")) << result["error"];
  }
}

TEST_F(ProgramTest, AModelThatCannotLoadExitsWith70) {
  installMarker(VisionModel::small());
  ProgramRun r = run({"--describe", "a.jpg"});
  EXPECT_EQ(r.code, 70);
  EXPECT_EQ(r.json()["model"], VisionModel::small().id);
  EXPECT_EQ(r.json()["error"].get<std::string>().rfind("The model could not be loaded: ", 0), 0u);
  EXPECT_EQ(r.json()["results"], json::Value::array());
  EXPECT_EQ(r.err, "");
}

TEST_F(ProgramTest, DescribeRunsTheTinyModelEndToEnd) {
  // The tiny random model of the reference data, installed as the small catalog model.
  testing::copyTinyModel(data / "Models" / VisionModel::small().id);
  installMarker(VisionModel::small());
  // A damaged keyword memory: the headless mode reads it as empty and leaves it exactly as it is.
  const std::string damagedMemory = R"({"counts":{"sea":40},"pairs":{},"version":1})";
  testing::writeText(data / "memory.json", damagedMemory);

  const std::string photo = (work / "photo.png").string();
  testing::makePicture(photo, 96, 64);
  ProgramRun r = run({"--describe", "--no-check", photo, "missing.jpg"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.err, "describing 1 of 2\ndescribing 2 of 2\n");
  const json::Value result = r.json();
  EXPECT_EQ(result["model"], VisionModel::small().id);
  ASSERT_EQ(result["results"].size(), 2u);
  const json::Value& described = result["results"][0];
  EXPECT_EQ(described["path"], photo);
  // Random weights give no usable answer: the photo carries the error and the start of the answer.
  if (described.contains("error")) {
    EXPECT_EQ(described["error"],
              "The model did not return a title and keywords for this photo. Try it again.");
    EXPECT_TRUE(described["modelAnswer"].is_string());
  } else {
    EXPECT_TRUE(described["keywords"].is_array());
  }
  EXPECT_EQ(result["results"][1]["path"], (work / "missing.jpg").string());
  EXPECT_TRUE(result["results"][1].contains("error"));
  EXPECT_EQ(testing::readText(data / "memory.json"), damagedMemory);
  EXPECT_FALSE(std::filesystem::exists(data / "memory.json.unreadable"));
}

// A photo whose sides are too far apart for the model is named with its own size, in the program's words.
TEST_F(ProgramTest, DescribeTellsOfAPhotoTooWideInItsOwnSize) {
  testing::copyTinyModel(data / "Models" / VisionModel::small().id);
  installMarker(VisionModel::small());
  const std::string photo = (work / "wide.png").string();
  testing::makePicture(photo, 60000, 1);
  ProgramRun r = run({"--describe", "--no-check", photo});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.json()["results"][0]["error"],
            "Tavimond cannot describe wide.png: at 60000 x 1 pixels it is too wide for the model.");
}

}  // namespace
}  // namespace tavimond
