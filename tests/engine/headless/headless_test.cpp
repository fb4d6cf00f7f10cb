#include "engine/headless/headless.hpp"

#include "core/fs/atomic_file.hpp"
#include "core/models/model_store.hpp"
#include "core/text/text.hpp"
#include "support/photo_fixtures.hpp"
#include "support/scripted_runtime.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tavimond {
namespace {

using testing::ScriptedRuntime;
using testing::TempDir;

// Two places of a small index: one in France, one in the United States (whose editorial region is its
// state).
constexpr const char* kPlaces =
    "Lyon\tAuvergne-Rhone-Alpes\tFrance\tFR\t45.75\t4.85\t500000\n"
    "Austin\tTexas\tUnited States\tUS\t30.27\t-97.74\t900000\n";

constexpr const char* kAnswer =
    "Title: Old town\nDescription: Roofs of an old town.\nKeywords: roof, town, city";

class HeadlessDescribeTest : public ::testing::Test {
 protected:
  HeadlessDescribeTest() : folders("org.tavimond.headless-test") {
    testing::writeText(dir / "places.tsv", kPlaces);
    places.emplace(dir / "places.tsv");
    const ModelStore store(folders.models());
    fs::writeFileAtomically(store.folder(model) / ModelStore::markerName, model.revision);
  }

  // A small JPEG whose metadata `edit` sets.
  std::filesystem::path photo(const std::string& name, const std::function<void(Exiv2::ExifData&)>& edit) {
    const auto path = dir / name;
    testing::makePicture(path, 96, 64);
    testing::editMetadata(path, [&](Exiv2::Image& image) { edit(image.exifData()); });
    return path;
  }

  json::Value describe(const std::vector<std::filesystem::path>& photos, bool check = false) {
    return Headless::describe(
        photos, {model, std::nullopt, check, false}, folders, *places,
        [this](std::int64_t index, std::int64_t count) { progress.emplace_back(index, count); }, runtime);
  }

  TempDir dir;
  AppFolders folders;
  std::optional<PlaceFinder> places;
  VisionModel model = VisionModel::small();
  std::shared_ptr<ScriptedRuntime> runtime = std::make_shared<ScriptedRuntime>();
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

void setPosition(Exiv2::ExifData& exif, const char* lat, const char* latRef, const char* lon,
                 const char* lonRef) {
  exif["Exif.GPSInfo.GPSLatitudeRef"] = latRef;
  exif["Exif.GPSInfo.GPSLatitude"] = lat;
  exif["Exif.GPSInfo.GPSLongitudeRef"] = lonRef;
  exif["Exif.GPSInfo.GPSLongitude"] = lon;
}

TEST_F(HeadlessDescribeTest, PlaceAndEditorialLineFromThePosition) {
  const auto lyon = photo("lyon.jpg", [](Exiv2::ExifData& exif) {
    setPosition(exif, "45/1 46/1 0/1", "N", "4/1 50/1 0/1", "E");
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:03 10:11:12";
  });
  const auto austin = photo("austin.jpg", [](Exiv2::ExifData& exif) {
    setPosition(exif, "30/1 16/1 0/1", "N", "97/1 44/1 0/1", "W");
  });
  for (int i = 0; i < 2; ++i) runtime->push({{kAnswer}});

  const json::Value result = describe({lyon, austin});
  ASSERT_EQ(result["results"].size(), 2u) << result.dump();
  const json::Value& inLyon = result["results"][0];
  EXPECT_EQ(inLyon["title"], "Old town");
  EXPECT_EQ(inLyon["place"], (json::Value{{"name", "Lyon"}, {"region", "France"}, {"country", "France"}}));
  EXPECT_EQ(inLyon["editorialPrefix"], "Lyon, France - May 3, 2024:");
  // Without a capture date there is a place but no editorial line; in the United States the region is
  // the state.
  const json::Value& inAustin = result["results"][1];
  EXPECT_EQ(inAustin["place"],
            (json::Value{{"name", "Austin"}, {"region", "Texas"}, {"country", "United States"}}));
  EXPECT_FALSE(inAustin.contains("editorialPrefix"));
  EXPECT_NE(runtime->lastPrompt.find("Austin"), std::string::npos);
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {1, 2}}));
}

// Without a position, the place named by the editorial line (its caption's own dash does not cut it).
TEST_F(HeadlessDescribeTest, PlaceFromTheEditorialLineOfTheDescription) {
  const auto editorial = photo("editorial.jpg", [](Exiv2::ExifData& exif) {
    exif["Exif.Image.ImageDescription"] = "Lyon, France \xE2\x80\x93 June 2023: Crowds - market day";
    exif["Exif.Photo.DateTimeOriginal"] = "2023:06:10 10:11:12";
  });
  const auto unknown = photo("unknown.jpg", [](Exiv2::ExifData& exif) {
    exif["Exif.Image.ImageDescription"] = "Nowhere, France - June 2023: Crowds";
  });
  // "Lyon - France" is no place: the line is read up to its first dash.
  const auto dashed = photo("dashed.jpg", [](Exiv2::ExifData& exif) {
    exif["Exif.Image.ImageDescription"] = "Lyon - France - June 2023: Crowds";
  });
  for (int i = 0; i < 3; ++i) runtime->push({{kAnswer}});

  const json::Value result = describe({editorial, unknown, dashed});
  const json::Value& named = result["results"][0];
  EXPECT_EQ(named["place"]["name"], "Lyon");
  EXPECT_EQ(named["editorialPrefix"], "Lyon, France - June 10, 2023:");
  // A line that names no known place gives no place.
  EXPECT_EQ(result["results"][1]["title"], "Old town");
  EXPECT_FALSE(result["results"][1].contains("place"));
  EXPECT_EQ(result["results"][2]["place"]["name"], "Lyon");
}

TEST_F(HeadlessDescribeTest, ChecksOnlyForDescribedPhotos) {
  const auto plain = photo("plain.jpg", [](Exiv2::ExifData&) {});
  testing::writeText(dir / "broken.jpg", "not a picture");
  runtime->push({{kAnswer}});
  runtime->push({{"I cannot see anything."}});

  const json::Value checked = describe({plain, dir / "broken.jpg", plain}, true);
  const json::Value& results = checked["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["checks"], Headless::checks(plain, std::nullopt));
  EXPECT_TRUE(results[0]["checks"].contains("findings"));
  // A photo that could not be read or described has no checks.
  EXPECT_TRUE(results[1].contains("error"));
  EXPECT_TRUE(results[2].contains("modelAnswer"));
  for (std::size_t i : {1u, 2u}) EXPECT_FALSE(results[i].contains("checks")) << i;

  runtime->push({{kAnswer}});
  EXPECT_FALSE(describe({plain}, false)["results"][0].contains("checks"));
}

// The answer is kept for diagnosis, cut at 1,000 characters, not bytes: a character of several bytes
// (here an e with a combining accent, three bytes) is never split.
TEST_F(HeadlessDescribeTest, AnUnusableAnswerIsKeptCutAtAThousandCharacters) {
  const auto plain = photo("plain.jpg", [](Exiv2::ExifData&) {});
  std::string answer;
  for (int i = 0; i < 1500; ++i) answer += "e\xCC\x81";
  runtime->push({{answer.substr(0, 2000), answer.substr(2000)}});

  const json::Value entry = describe({plain})["results"][0];
  EXPECT_EQ(entry["error"], "The model did not return a title and keywords for this photo. Try it again.");
  const std::string kept = entry["modelAnswer"].get<std::string>();
  EXPECT_EQ(text::characterCount(kept), 1000u);
  EXPECT_EQ(kept, answer.substr(0, 3000));
  EXPECT_FALSE(entry.contains("title"));

  // A short unusable answer is kept whole.
  runtime->push({{"No."}});
  EXPECT_EQ(describe({plain})["results"][0]["modelAnswer"], "No.");
}

TEST_F(HeadlessDescribeTest, AModelThatDoesNotLoadGivesOneErrorAndNoProgress) {
  const auto plain = photo("plain.jpg", [](Exiv2::ExifData&) {});
  runtime->failLoads = true;
  const json::Value result = describe({plain});
  EXPECT_EQ(result["model"], model.id);
  EXPECT_TRUE(result["results"].empty());
  EXPECT_EQ(result["error"], "The model could not be loaded: weights are damaged");
  EXPECT_TRUE(progress.empty());

  // An empty list still loads the model and unloads it at the end.
  runtime->failLoads = false;
  const int clears = runtime->counters.clears;
  EXPECT_EQ(describe({}), (json::Value{{"model", model.id}, {"results", json::Value::array()}}));
  EXPECT_EQ(runtime->counters.loads, 2);
  EXPECT_GT(runtime->counters.clears, clears);
}

}  // namespace
}  // namespace tavimond
