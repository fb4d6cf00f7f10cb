/*
 * Reads photos back through PhotoFile::read and compares the whole PhotoInfo, so a field that
 * should have stayed empty fails a test as surely as a wrong one. The pictures are generated in a
 * temporary folder and given metadata with exiv2, then read in each format; a table of single
 * edits covers which tag wins when several could supply a field. The date parser, the sentences of
 * PhotoFileError and the JSON form of PhotoInfo are tested directly. setFullMetadata and
 * expectedFull are two halves of one fixture: a change to a value in one needs the same change in
 * the other.
 */
#include "core/photo/photo_file.hpp"

#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tavimond {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in PhotoInfo's own
// namespace and not in the unnamed one below. With it, a failed comparison prints both values as
// JSON.
void PrintTo(const PhotoInfo& info, std::ostream* out) { *out << json::write(toJson(info)); }

namespace {

using testing::TempDir;

TEST(ParseExifDate, Cases) {
  struct Case {
    std::optional<std::string> text;
    std::optional<CaptureDate> date;
  };
  // The expectations fix three rules: the first ten characters decide, they must split at colons
  // into three numbers, and the ranges are checked (years 1899 and 2201 and month 13 are refused,
  // 1900 is taken). The time of day plays no part, so "2023:02:31" without one is accepted.
  const std::vector<Case> cases{
      {"2023:05:06 10:11:12", CaptureDate{2023, 5, 6}},
      {"2023:02:31", CaptureDate{2023, 2, 31}},  // no calendar check
      {"2023-05-06 10:11:12", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
      {"1899:12:31", std::nullopt},
      {"2201:01:01", std::nullopt},
      {"1900:01:01", CaptureDate{1900, 1, 1}},
      {"2023:13:01", std::nullopt},
      {"2023:05:6", std::nullopt},    // nine characters
      {"2023::05:06", std::nullopt},  // ten characters hold only 2023 and 05
      {"2023:x5:06 ", std::nullopt},  // a piece that is no number is dropped: two remain
      {"+2023:05:06", std::nullopt},  // the first ten characters cut the day to "0"
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    EXPECT_EQ(PhotoFile::parseExifDate(c.text), c.date);
  }
}

// Everything the reader takes, set the usual way, read back from each photo format.
void setFullMetadata(Exiv2::Image& image) {
  auto& exif = image.exifData();
  // The two dates lie in different years, so the expected 2023 shows that DateTimeOriginal wins
  // over the plain DateTime.
  exif["Exif.Photo.DateTimeOriginal"] = "2023:05:06 10:11:12";
  exif["Exif.Image.DateTime"] = "2020:01:01 00:00:00";
  // The spaces and tabs around the make must be gone after reading, while those around the keyword
  // " boats " below must stay.
  exif["Exif.Image.Make"] = " \tCanon \t";
  // A lower-case letter has to count as south, or the latitude would come back positive.
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "s";
  exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 0/1";
  exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
  exif["Exif.GPSInfo.GPSLongitude"] = "2/1 21/1 36/1";
  auto& xmp = image.xmpData();
  // The "lang=x-default" prefix is exiv2's notation for the language of an XMP text; it is not
  // part of the title that is read back.
  xmp["Xmp.dc.title"] = "lang=x-default Harbour at dawn";
  xmp["Xmp.dc.description"] = "lang=x-default Boats in a quiet harbour.";
  testing::setXmpBag(xmp, "Xmp.dc.subject", {"Harbour", " boats ", "dawn"});
}

PhotoInfo expectedFull(std::int64_t width, std::int64_t height) {
  PhotoInfo info;
  info.pixelWidth = width;
  info.pixelHeight = height;
  info.captured = CaptureDate{2023, 5, 6};
  // Degrees, minutes and seconds become one decimal number: 48 + 51/60 is 48.85, negative for
  // south, and 2 + 21/60 + 36/3600 is 2.36, negative for west.
  info.latitude = -(48.0 + 51.0 / 60.0);
  info.longitude = -(2.0 + 21.0 / 60.0 + 36.0 / 3600.0);
  info.cameraMake = "Canon";
  info.title = "Harbour at dawn";
  info.description = "Boats in a quiet harbour.";
  info.keywords = {"Harbour", " boats ", "dawn"};  // as the file has them
  return info;
}

TEST(PhotoFileRead, EveryFieldFromEachFormat) {
  TempDir dir;
  for (const char* name : {"p.jpg", "p.tif", "p.png"}) {
    SCOPED_TRACE(name);
    testing::makePicture(dir / name, 60, 40);
    testing::editMetadata(dir / name, setFullMetadata);
    const PhotoInfo info = PhotoFile::read(dir / name);
    EXPECT_EQ(info, expectedFull(60, 40));
    EXPECT_TRUE(info.hasGPS());
  }
}

TEST(PhotoFileRead, HeicCarriesTheJpegsMetadata) {
  TempDir dir;
  testing::makePicture(dir / "p.jpg", 64, 48);
  testing::editMetadata(dir / "p.jpg", setFullMetadata);
  // The HEIC is made from a JPEG that has its metadata already, so this also depends on makeHeic
  // carrying Exif and XMP across.
  testing::makeHeic(dir / "p.jpg", dir / "p.heic");
  EXPECT_EQ(PhotoFile::read(dir / "p.heic"), expectedFull(64, 48));
}

TEST(PhotoFileRead, FallbacksAndGaps) {
  struct Case {
    const char* name;
    std::function<void(Exiv2::Image&)> edit;
    std::function<void(PhotoInfo&)> expect;  // changes from a file without metadata
  };
  const std::vector<Case> cases{
      {"empty XMP title falls back to the IPTC object name",
       [](Exiv2::Image& i) {
         // The title property exists here but its text is empty: presence alone must not stop the
         // search for a title.
         i.xmpData()["Xmp.dc.title"] = "lang=x-default ";
         i.iptcData()["Iptc.Application2.ObjectName"] = "Object name";
       },
       [](PhotoInfo& p) { p.title = "Object name"; }},
      {"TIFF description when there is no caption",
       [](Exiv2::Image& i) { i.exifData()["Exif.Image.ImageDescription"] = "Tiff description"; },
       [](PhotoInfo& p) { p.description = "Tiff description"; }},
      {"one IPTC keyword text is split by the keyword rules",
       [](Exiv2::Image& i) { i.iptcData()["Iptc.Application2.Keywords"] = "Beach, sea;;SKY|  Sun  "; },
       [](PhotoInfo& p) {
         // Commas, semicolons and bars separate, the empty piece between the two semicolons is
         // dropped, spaces are trimmed and letters lowered, which leaves four keywords.
         p.keywords = {"beach", "sea", "sky", "sun"};
       }},
      {"several IPTC keywords are taken as they are",
       [](Exiv2::Image& i) {
         for (const char* k : {"Beach", "sea, sky"}) {
           // The value is added and not assigned, because assigning through the same key twice
           // would replace the first keyword and leave a single one, which is the split case
           // above.
           Exiv2::StringValue v(k);
           i.iptcData().add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &v);
         }
       },
       [](PhotoInfo& p) {
         // With two entries in the file, "sea, sky" stays one keyword, comma and all, and "Beach"
         // keeps its capital.
         p.keywords = {"Beach", "sea, sky"};
       }},
      {"a malformed original date hides a valid TIFF date",
       [](Exiv2::Image& i) {
         // The fallback goes by whether the tag is there, not by whether it parses: this text
         // gives no date, and the valid one in the next line is not consulted.
         i.exifData()["Exif.Photo.DateTimeOriginal"] = "yesterday noon";
         i.exifData()["Exif.Image.DateTime"] = "2021:07:08 09:10:11";
       },
       [](PhotoInfo&) {}},
      {"TIFF date alone",
       [](Exiv2::Image& i) { i.exifData()["Exif.Image.DateTime"] = "2021:07:08 09:10:11"; },
       [](PhotoInfo& p) {
         p.captured = CaptureDate{2021, 7, 8};
       }},
      {"latitude without longitude gives neither",
       [](Exiv2::Image& i) { i.exifData()["Exif.GPSInfo.GPSLatitude"] = "48/1 0/1 0/1"; }, [](PhotoInfo&) {}},
      {"missing reference letters count as north and east",
       [](Exiv2::Image& i) {
         i.exifData()["Exif.GPSInfo.GPSLatitude"] = "48/1 30/1 0/1";
         i.exifData()["Exif.GPSInfo.GPSLongitude"] = "2/1 0/1 0/1";
       },
       [](PhotoInfo& p) {
         // 48 degrees and 30 minutes make 48.5, positive because no letter says south.
         p.latitude = 48.5;
         p.longitude = 2.0;
       }},
      {"a make of spaces only is empty", [](Exiv2::Image& i) { i.exifData()["Exif.Image.Make"] = "   "; },
       [](PhotoInfo& p) { p.cameraMake = ""; }},
      {"a make that is not text is missing",
       [](Exiv2::Image& i) { i.exifData()["Exif.Image.Make"] = uint16_t{7}; }, [](PhotoInfo&) {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto photo = dir / "case.jpg";
    testing::makePicture(photo, 20, 10);
    testing::editMetadata(photo, c.edit);
    // Each case starts from an empty PhotoInfo with just the size set and applies its own changes,
    // so metadata left from the case before, or a field filled by mistake, shows up as a
    // difference.
    PhotoInfo expected;
    expected.pixelWidth = 20;
    expected.pixelHeight = 10;
    c.expect(expected);
    EXPECT_EQ(PhotoFile::read(photo), expected);
  }
}

TEST(PhotoFileBadInput, UnreadableNamesTheFile) {
  TempDir dir;
  testing::makePicture(dir / "good.jpg", 64, 64);
  testing::editMetadata(dir / "good.jpg", setFullMetadata);
  const std::string good = testing::readText(dir / "good.jpg");
  testing::writeText(dir / "notes.jpg", "shopping list\n");
  testing::writeText(dir / "empty.jpg", "");
  // The first third still begins as a JPEG with metadata, so this fails for being incomplete and
  // not for an unknown format.
  testing::writeText(dir / "cut.jpg", good.substr(0, good.size() / 3));
  for (const char* name : {"notes.jpg", "empty.jpg", "cut.jpg", "missing.jpg"}) {
    SCOPED_TRACE(name);
    try {
      PhotoFile::read(dir / name);
      ADD_FAILURE() << "read succeeded";
    } catch (const PhotoFileError& error) {
      // The error carries the bare file name although read was given the full path, and a missing
      // file gets the same error as a damaged one.
      EXPECT_EQ(error, PhotoFileError::unreadable(name));
      EXPECT_EQ(std::string(error.what()), std::string("Tavimond could not read ") + name + ".");
    }
  }
}

TEST(PhotoFileError, Sentences) {
  EXPECT_STREQ(PhotoFileError::unsupported("a.gif").what(),
               "a.gif is in a format Tavimond cannot write metadata into. Export it as JPEG or TIFF first.");
  EXPECT_STREQ(PhotoFileError::writeFailed("a.jpg").what(),
               "Tavimond could not save the metadata into a.jpg. The original file was not changed.");
  // The file name is the same on both sides, so equality has to look at the kind as well.
  EXPECT_FALSE(PhotoFileError::writeFailed("a.jpg") == PhotoFileError::unreadable("a.jpg"));
}

TEST(PhotoInfoJson, OptionalsLeftOutAndRequiredKeysEnforced) {
  PhotoInfo full = expectedFull(6000, 4000);
  // The trip goes through text and back, not just through a JSON value, so the numbers must
  // survive printing too.
  EXPECT_EQ(photoInfoFromJson(json::parse(json::write(toJson(full)))), full);

  PhotoInfo bare;
  bare.keywords = {"sea"};
  const std::string text = json::write(toJson(bare));
  // The exact text shows that the date, the place and the camera make are left out when unset,
  // while empty texts and zero sizes are written.
  EXPECT_EQ(text, R"({"description":"","keywords":["sea"],"pixelHeight":0,"pixelWidth":0,"title":""})");
  json::Value withNulls = json::parse(text);
  // A null counts as a key left out, so this reads back equal to the record that never had the
  // values.
  withNulls["latitude"] = nullptr;
  withNulls["captured"] = nullptr;
  EXPECT_EQ(photoInfoFromJson(withNulls), bare);
  json::Value missing = json::parse(text);
  // The keywords are required even when there are none: without the key, reading throws instead of
  // assuming an empty list.
  missing.erase("keywords");
  EXPECT_THROW(photoInfoFromJson(missing), json::Value::exception);
}

}  // namespace
}  // namespace tavimond
