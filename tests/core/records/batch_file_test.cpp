/*
 * Tests how BatchFile loads and saves the list of photo records as JSON, and how it lists the
 * photos of a folder. Most tests start from a golden file in the source tree, change either its
 * JSON tree or the loaded records, write the result into a temporary folder and load it again.
 * Loading answers with an empty optional when a file cannot be used, while a failing save throws.
 * The remaining cases cover values that JSON cannot hold directly, such as non-finite numbers and
 * paths that are not UTF-8.
 */
#include "core/records/batch_file.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tavimond {
namespace {

using testing::readText;
using testing::TempDir;
using testing::writeText;

// The path is built from the source folder given at compile time, so the tests do not depend on
// the working directory.
std::filesystem::path golden() {
  return std::filesystem::path(TAVIMOND_SOURCE_DIR) / "tests/core/records/golden/batch.json";
}

TEST(BatchFile, GoldenFileRoundTripsByteForByte) {
  const auto batch = BatchFile::load(golden());
  // The assertions stop the test before an empty optional is dereferenced or a missing photo is
  // indexed.
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->photos.size(), 2u);
  const PhotoRecord& full = batch->photos[0];
  EXPECT_EQ(full.id.string(), "8F0C2B7E-5D1A-4C3B-9E6F-1A2B3C4D5E6F");
  EXPECT_EQ(full.path, "/home/ana/Photos/Paris trip/IMG_0042.jpg");
  EXPECT_EQ(full.status, PhotoRecord::Status::edited);
  EXPECT_EQ(full.place->region, "Île-de-France");
  EXPECT_EQ(full.checks->featurePrint, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(full.removed[0], (Suggestion::Removed{"fujifilm", Suggestion::Reason::cameraBrand}));
  EXPECT_EQ(full.dreamstimeCategories, (std::vector<std::int64_t>{184, 59}));
  // The second photo has none of these optional parts, so the round trip below covers absent
  // fields as well as filled ones.
  const PhotoRecord& bare = batch->photos[1];
  EXPECT_FALSE(bare.place || bare.day || bare.month || bare.year || bare.error || bare.checks);

  TempDir dir;
  batch->save(dir / "batch.json");
  // Comparing the text also fixes key order and formatting, which comparing the loaded records
  // would miss. A deliberate change of the format therefore needs a new golden file.
  EXPECT_EQ(readText(dir / "batch.json"), readText(golden()));
  EXPECT_EQ(BatchFile::load(dir / "batch.json"), batch);
}

// Each edit of the golden tree, and whether the file still loads.
TEST(BatchFile, OneBadRecordMakesTheFileUnreadable) {
  using Edit = std::function<void(json::Value&)>;
  // A case names itself for the failure message, edits one place in the tree and says whether the
  // result must still load.
  struct Case {
    const char* what;
    Edit edit;
    bool loads;
  };
  // Whole numbers are judged by value, not by spelling: a pixel width of 6000.0 loads and 6000.5
  // does not. The limits are tested from outside: 1LL << 40 is 1099511627776, too large for a
  // 32-bit int, and 1ULL << 63 is 9223372036854775808, one more than int64 can hold.
  const Case cases[] = {
      {"version 2", [](json::Value& j) { j["version"] = 2; }, true},
      {"null optional", [](json::Value& j) { j["photos"][0]["place"] = nullptr; }, true},
      {"lower-case id", [](json::Value& j) { j["photos"][1]["id"] = "0d1e2f30-4152-4637-8899-aabbccddeeff"; },
       true},
      {"unknown key", [](json::Value& j) { j["photos"][1]["rating"] = 5; }, true},
      {"missing categories", [](json::Value& j) { j["photos"][1].erase("shutterstockCategories"); }, false},
      {"status outside the six", [](json::Value& j) { j["photos"][1]["status"] = "New"; }, false},
      {"id not a UUID", [](json::Value& j) { j["photos"][1]["id"] = "0D1E2F30"; }, false},
      {"day as text", [](json::Value& j) { j["photos"][0]["day"] = "3"; }, false},
      {"day as decimal", [](json::Value& j) { j["photos"][0]["day"] = 3.5; }, false},
      {"flag as number", [](json::Value& j) { j["photos"][0]["showsPeople"] = 1; }, false},
      {"null required", [](json::Value& j) { j["photos"][0]["title"] = nullptr; }, false},
      {"category not an integer", [](json::Value& j) { j["photos"][0]["dreamstimeCategories"] = {1.5}; },
       false},
      {"unknown reason", [](json::Value& j) { j["photos"][0]["removed"][0]["reason"] = "other"; }, false},
      {"report without faces", [](json::Value& j) { j["photos"][0]["checks"].erase("faces"); }, false},
      {"place without country", [](json::Value& j) { j["photos"][0]["place"].erase("country"); }, false},
      {"info without keywords", [](json::Value& j) { j["photos"][1]["info"].erase("keywords"); }, false},
      {"missing version", [](json::Value& j) { j.erase("version"); }, false},
      {"photos not a list", [](json::Value& j) { j["photos"] = json::Value::object(); }, false},
      // Numbers that do not fit what they are read into: refused before any conversion.
      {"capture day of 3.3e43", [](json::Value& j) { j["photos"][0]["info"]["captured"]["day"] = 3.3e43; },
       false},
      {"capture year past int",
       [](json::Value& j) { j["photos"][0]["info"]["captured"]["year"] = 1LL << 40; }, false},
      {"pixel width of 6.1e41", [](json::Value& j) { j["photos"][0]["info"]["pixelWidth"] = 6.1e41; }, false},
      {"pixel width past int64", [](json::Value& j) { j["photos"][0]["info"]["pixelWidth"] = 1ULL << 63; },
       false},
      {"pixel width of 6000.0", [](json::Value& j) { j["photos"][0]["info"]["pixelWidth"] = 6000.0; }, true},
      {"pixel width of 6000.5", [](json::Value& j) { j["photos"][0]["info"]["pixelWidth"] = 6000.5; }, false},
      {"faces of 1e300", [](json::Value& j) { j["photos"][0]["checks"]["faces"] = 1e300; }, false},
      {"day past int64", [](json::Value& j) { j["photos"][0]["day"] = 1ULL << 63; }, false},
  };
  TempDir dir;
  const json::Value original = json::parse(readText(golden()));
  for (const auto& c : cases) {
    // Each case edits a fresh copy, so that an earlier edit cannot be the reason why a later case
    // is refused.
    json::Value edited = original;
    c.edit(edited);
    writeText(dir / "batch.json", json::write(edited));
    const auto loaded = BatchFile::load(dir / "batch.json");
    EXPECT_EQ(loaded.has_value(), c.loads) << c.what;
  }
  // These fail as whole documents: no text at all, an object cut short, a list at the top, text
  // after the end, and a byte that is not UTF-8.
  for (const char* text : {"", "{", "[]", "{\"photos\":[],\"version\":1}trailing", "\xff"}) {
    writeText(dir / "batch.json", text);
    EXPECT_FALSE(BatchFile::load(dir / "batch.json")) << text;
  }
  // A file that does not exist gives the same empty result as an unreadable one, not an exception.
  EXPECT_FALSE(BatchFile::load(dir / "missing.json"));
}

TEST(BatchFile, VersionIsKeptAndUnknownKeysGoOnSave) {
  TempDir dir;
  json::Value tree = json::parse(readText(golden()));
  tree["version"] = 2;
  tree["photos"][1]["rating"] = 5;
  writeText(dir / "batch.json", json::write(tree));
  const auto batch = BatchFile::load(dir / "batch.json");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->version, 2);
  // Saving writes the fields of the record and not the tree that was read, so the version 2
  // survives while the unknown "rating" is gone.
  batch->save(dir / "batch.json");
  EXPECT_FALSE(json::parse(readText(dir / "batch.json"))["photos"][1].contains("rating"));
}

// The fields the user emptied survive a restart, so that the next save still takes them out of the file;
// so do the model's keywords, so that the next caption still knows which keywords are the user's.
TEST(BatchFile, EmptiedFieldsAndTheModelsKeywordsAreKept) {
  TempDir dir;
  auto batch = BatchFile::load(golden());
  ASSERT_TRUE(batch);
  // The flags are stored as a list of the names that are set, so description does not appear in
  // it.
  batch->photos[0].emptied = {.title = true, .description = false, .keywords = true};
  batch->photos[0].modelKeywords = std::vector<std::string>{"sea", "boat"};
  // An empty list is not the same as no list: it is stored as [] and must come back as a present,
  // empty value, whereas the golden record has none at all.
  batch->photos[1].modelKeywords = std::vector<std::string>{};
  batch->save(dir / "batch.json");
  const json::Value stored = json::parse(readText(dir / "batch.json"))["photos"];
  EXPECT_EQ(stored[0]["emptied"], json::Value::array({"title", "keywords"}));
  EXPECT_EQ(stored[0]["modelKeywords"], json::Value::array({"sea", "boat"}));
  EXPECT_EQ(stored[1]["modelKeywords"], json::Value::array());
  const auto loaded = BatchFile::load(dir / "batch.json");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->photos[0].emptied, batch->photos[0].emptied);
  // The second photo had no flag set, and it loads with the default value.
  EXPECT_EQ(loaded->photos[1].emptied, PhotoRecord::Emptied{});
  EXPECT_EQ(loaded->photos, batch->photos);
  EXPECT_FALSE(BatchFile::load(golden())->photos[0].modelKeywords);  // a record never captioned
}

TEST(BatchFile, SaveCreatesFoldersWritesEmptyBatchAndFailsCleanly) {
  TempDir dir;
  // Neither "data" nor the folder below it exists yet; save has to create both.
  const auto target = dir / "data/com.example/batch.json";
  BatchFile().save(target);
  // The output is compact, with the keys in alphabetical order and no line break at the end.
  EXPECT_EQ(readText(target), R"({"photos":[],"version":1})");
  EXPECT_EQ(BatchFile::load(target), BatchFile());

  // A target that cannot be replaced: the error reaches the caller and the old file stays.
  std::filesystem::create_directories(dir / "taken/batch.json/inside");
  // Here a folder with something in it already has the target's name, so no file can take its
  // place.
  EXPECT_THROW(BatchFile().save(dir / "taken/batch.json"), std::system_error);
  writeText(dir / "file", "x");
  // Here a plain file stands where the parent folder would have to be; it must keep its content.
  EXPECT_THROW(BatchFile().save(dir / "file/batch.json"), std::system_error);
  EXPECT_EQ(readText(dir / "file"), "x");
}

// A value JSON cannot hold must never stop every later save: the smallest optional field holding a
// non-finite number is left out, ill-formed text gets U+FFFD, and everything else is kept.
TEST(BatchFile, NonFiniteNumbersNeverBlockSaving) {
  auto batch = BatchFile::load(golden());
  ASSERT_TRUE(batch);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The first copy gets a non-finite number in three places, to show how much is dropped for each.
  // Latitude and the horizon angle are optional themselves and go alone, so longitude and the
  // horizon confidence stay. The distance takes the whole place with it.
  PhotoRecord first = batch->photos[0];
  first.info.latitude = nan;
  first.checks->horizonDegrees = inf;
  first.place->distanceKm = -inf;
  PhotoRecord second = batch->photos[0];
  // Both records are copies of the same photo, so the second needs an id of its own.
  second.id = Uuid::random();
  // Sharpness cannot be left out alone, so the whole checks report goes, while the place of this
  // record, which is finite, stays.
  second.checks->sharpness = nan;
  second.path = "/photos/Caf\xe9.jpg";  // a Latin-1 file name
  second.keywords = {"ok", "bad\xff"};
  BatchFile edited({first, second});

  TempDir dir;
  ASSERT_NO_THROW(edited.save(dir / "batch.json"));
  const auto loaded = BatchFile::load(dir / "batch.json");
  ASSERT_TRUE(loaded);
  const PhotoRecord& a = loaded->photos[0];
  EXPECT_FALSE(a.info.latitude);
  EXPECT_EQ(a.info.longitude, 2.3376);
  EXPECT_FALSE(a.place);
  ASSERT_TRUE(a.checks);
  EXPECT_FALSE(a.checks->horizonDegrees);
  EXPECT_EQ(a.checks->horizonConfidence, 0.82);
  EXPECT_EQ(a.title, first.title);
  EXPECT_FALSE(loaded->photos[1].checks);  // checked again later
  EXPECT_EQ(loaded->photos[1].place, second.place);
  EXPECT_EQ(loaded->photos[1].keywords, (std::vector<std::string>{"ok", "bad\uFFFD"}));
}

// A path in another encoding names its file after a reload; a reader that knows only "path" shows it.
// What the batch file held for these paths before, and now:
//   /photos/Caf\xe9.jpg (Latin-1)  before: "path" "/photos/Caf\uFFFD.jpg", read back as that other name
//                                  now:    the same "path", and "pathBytes" "L3Bob3Rvcy9DYWbpLmpwZw=="
//   /photos/Café.jpg (UTF-8)      before and now: "path" alone, unchanged
TEST(BatchFile, APathInAnotherEncodingIsKeptByteForByte) {
  const auto base = BatchFile::load(golden());
  ASSERT_TRUE(base);
  PhotoRecord latin1 = base->photos[1];
  // The single byte E9 is é in Latin-1 but is not valid UTF-8 before a dot. The other record has
  // the same visible name as proper UTF-8, where é takes the two bytes C3 A9.
  latin1.path = "/photos/Caf\xe9.jpg";
  PhotoRecord utf8 = base->photos[1];
  utf8.id = Uuid::random();
  utf8.path = "/photos/Caf\u00e9.jpg";
  TempDir dir;
  BatchFile({latin1, utf8}).save(dir / "batch.json");

  const json::Value stored = json::parse(readText(dir / "batch.json"));
  EXPECT_EQ(stored["photos"][0]["path"], "/photos/Caf\uFFFD.jpg");
  EXPECT_EQ(stored["photos"][0]["pathBytes"], "L3Bob3Rvcy9DYWbpLmpwZw==");
  EXPECT_EQ(stored["photos"][1]["path"], "/photos/Caf\u00e9.jpg");
  // The extra key is written only when "path" alone could not restore the name.
  EXPECT_FALSE(stored["photos"][1].contains("pathBytes"));
  const auto loaded = BatchFile::load(dir / "batch.json");
  ASSERT_TRUE(loaded);
  // The comparison is with the original bytes: on loading, "pathBytes" wins over the shown path
  // with its replacement character.
  EXPECT_EQ(loaded->photos[0].path, latin1.path);
  EXPECT_EQ(loaded->photos[1].path, utf8.path);

  // Bytes that are not Base64 leave the shown path.
  json::Value damaged = stored;
  // The space and the exclamation mark are outside the Base64 alphabet. The damaged key must not
  // make the file unreadable; only the exact bytes are lost.
  damaged["photos"][0]["pathBytes"] = "not base64!";
  writeText(dir / "damaged.json", damaged.dump());
  EXPECT_EQ(BatchFile::load(dir / "damaged.json")->photos[0].path, "/photos/Caf\uFFFD.jpg");
}

TEST(BatchFile, ListsThePhotosOfAFolderInFileNameOrder) {
  TempDir dir;
  // The files are empty, so the choice can rest on their names alone. Upper-case extensions count,
  // the last extension decides for "a.jpeg.txt", and names that start with a dot are left out.
  for (const char* name : {"IMG_10.jpg", "img_2.JPG", ".hidden.jpg", "notes.txt", "photo.HEIF", "noext",
                           "a.jpeg.txt", "scan.tiff", "IMG_9.png"}) {
    writeText(dir / name, "");
  }
  std::filesystem::create_directories(dir / "trip.jpg");  // named like a photo: listed
  std::filesystem::create_directories(dir / "sub");
  // A photo inside a subfolder must not appear, since the listing does not descend.
  writeText(dir / "sub/inner.jpg", "");

  std::vector<std::string> names;
  for (const auto& path : BatchFile::photosIn(dir.path())) {
    EXPECT_EQ(path.parent_path(), dir.path());
    names.push_back(path.filename().string());
  }
  // Case is ignored and digits compare as numbers, so 2 comes before 9 and 9 before 10. Plain byte
  // order would give IMG_10.jpg, IMG_9.png and then img_2.JPG.
  EXPECT_EQ(names, (std::vector<std::string>{"img_2.JPG", "IMG_9.png", "IMG_10.jpg", "photo.HEIF",
                                             "scan.tiff", "trip.jpg"}));
  // A missing folder, or a plain file in place of one, gives an empty list and no exception.
  EXPECT_TRUE(BatchFile::photosIn(dir / "missing").empty());
  EXPECT_TRUE(BatchFile::photosIn(dir / "notes.txt").empty());
}

}  // namespace
}  // namespace tavimond
