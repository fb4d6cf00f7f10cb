// Runs the end-to-end suite of client/ with node: the official MCP client library drives the built
// program. The packages are installed once per build folder with `npm ci` from the committed lockfile,
// under a lock, since tests run in parallel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/build_config.hpp"
#include "core/fs/atomic_file.hpp"
#include "core/json/json_writer.hpp"
#include "core/models/vision_model.hpp"
#include "support/installed_tiny_model.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

namespace tavimond {
namespace {

using testing::TempDir;

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void setHarbourMetadata(Exiv2::Image& image) {
  auto& exif = image.exifData();
  exif["Exif.Photo.DateTimeOriginal"] = "2023:05:06 10:11:12";
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 0/1";
  exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
  exif["Exif.GPSInfo.GPSLongitude"] = "2/1 21/1 0/1";
  image.xmpData()["Xmp.dc.title"] = "lang=x-default Harbour at dawn";
}

TEST(AssistantClient, OfficialClientLibraryEndToEnd) {
  const std::filesystem::path source = std::filesystem::path(TAVIMOND_SOURCE_DIR) / "tests/app/mcp/client";
  const std::filesystem::path install = std::filesystem::path(TAVIMOND_BINARY_DIR) / "tests/app/mcp/client";
  std::filesystem::create_directories(install);
  const std::string setup = "flock " + quoted((install / ".lock").string()) + " sh " +
                            quoted((source / "install.sh").string()) + " " + quoted(source.string()) + " " +
                            quoted(install.string());
  ASSERT_EQ(std::system(setup.c_str()), 0)
      << "npm ci of the client packages failed; see " << install / "npm-ci.log";

  // The program's state in this test's temporary home: the tiny model as the small catalog model.
  const auto config = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / build::applicationId;
  const auto models = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / build::applicationId / "Models";
  std::filesystem::remove_all(config);
  std::filesystem::remove_all(models);
  fs::writeFileAtomically(config / "settings.json",
                          json::write({{"modelID", VisionModel::small().id}, {"rankKeywords", false}}));
  testing::installTinyModelAsSmall(models);

  TempDir fixtures;
  for (const char* folder : {"photos", "out", "planted"})
    std::filesystem::create_directories(fixtures / folder);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    testing::makePicture(fixtures / "photos" / name, 64, 48);
  testing::editMetadata(fixtures / "photos/a.jpg", setHarbourMetadata);

  // The suite runs beside its packages, so node looks for them nowhere outside the build folder.
  const std::filesystem::path suite = install / "assistant.test.cjs";
  std::filesystem::copy_file(source / "assistant.test.cjs", suite,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string version = *build::version != '\0' ? build::version : "1.0";
  const std::string command =
      "cd " + quoted(fixtures.path().string()) +
      " && NODE_PATH=" + quoted((install / "node_modules").string()) +
      " TAVIMOND_PROGRAM=" + quoted(TAVIMOND_PROGRAM) +
      " TAVIMOND_FIXTURES=" + quoted(fixtures.path().string()) + " TAVIMOND_VERSION=" + quoted(version) +
      " TAVIMOND_CATALOGUE=" +
      quoted(std::string(TAVIMOND_SOURCE_DIR) + "/tests/core/mcp/tool_catalogue.json") +
      " node --test --test-reporter=spec " + quoted(suite.string()) + " > " +
      quoted((fixtures / "node.txt").string()) + " 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  const std::string output = testing::readText(fixtures / "node.txt");
  EXPECT_EQ(status, 0) << output;
  // Every test of the suite ran and passed (a suite that ran nothing would also exit with 0).
  EXPECT_NE(output.find("\xe2\x84\xb9 tests 7\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\xe2\x84\xb9 pass 7\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace tavimond
