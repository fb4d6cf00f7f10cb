// HEIC through the photo writer: PhotoFile::write puts the fields in with the box editor and
// PhotoFile::read, libheif and exiv2's own HEIF reader all find them, with the pictures unchanged.
#include <gtest/gtest.h>

#include "core/photo/photo_file.hpp"
#include "heic_fixtures.hpp"
#include "heic_variants.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

namespace fx = testing::heic;
namespace fs = std::filesystem;

// What exiv2's own HEIF reader finds: key to value text.
std::map<std::string, std::string> readWithExiv2(const fs::path& path) {
  const testing::Exiv2Snapshot snapshot = testing::readWithExiv2(path);
  std::map<std::string, std::string> found;
  // Reads the saved photo itself, so the checks see what is on disk after the write.
  for (const Exiv2::Xmpdatum& datum : snapshot.xmp) found[datum.key()] = datum.toString();
  for (const Exiv2::Exifdatum& datum : snapshot.exif) found[datum.key()] = datum.toString();
  return found;
}

// The rating and the description show what a write must keep; the German title and the old keyword
// show what it must replace.
const std::string oldPacket =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old title</rdf:li><rdf:li xml:lang=\"de\">Alter "
    "Titel</rdf:li>"
    "</rdf:Alt></dc:title>"
    "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Old "
    "description</rdf:li></rdf:Alt></dc:description>"
    "<dc:subject><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

// Saves a photo onto itself and reads it back in three ways: PhotoFile::read for the fields,
// libheif for the pictures and exiv2 for the single XMP and Exif entries. Checks that depend on
// old metadata run only for the fixtures that have it.
TEST(HeicPhotoFile, RoundTripKeepsPicturesAndTheRestOfTheMetadata) {
  struct Case {
    const char* name;
    fx::HeicFixture fixture;
  };
  // The second and third cases carry no XMP, so there the write has to create it, once beside an
  // alpha plane and once in a file with two images.
  const Case cases[] = {
      {"exif, xmp and a thumbnail", {.exif = true, .xmp = oldPacket, .thumbnail = true}},
      {"alpha plane", {.alpha = true}},
      {"two images", {.images = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path photo = dir / "photo.heic";
    // Stays in memory because the write replaces the file on disk, and the pictures are compared
    // with these bytes afterwards.
    const std::string original = fx::makeHeic(c.fixture);
    testing::writeText(photo, original);

    // Both paths are the same, so this is an edit in place. The empty description means leave the
    // old one alone, not clear it.
    PhotoFile::write("Neuer Titel ü", "", {"sea", "boat & harbour"}, photo, photo);

    const PhotoInfo info = PhotoFile::read(photo);
    EXPECT_EQ(info.title, "Neuer Titel ü");
    EXPECT_EQ(info.description, c.fixture.xmp.empty() ? "" : "Old description");  // empty: kept
    EXPECT_EQ(info.keywords, (std::vector<std::string>{"sea", "boat & harbour"}));
    // 64 is the fixture's default width, so the box edit has not changed the size the reader
    // reports.
    EXPECT_EQ(info.pixelWidth, 64);
    const std::string written = testing::readText(photo);
    EXPECT_EQ(fx::decodeHeic(written).pictures, fx::decodeHeic(original).pictures);

    const auto found = readWithExiv2(photo);
    EXPECT_EQ(found.at("Xmp.dc.title"), "lang=\"x-default\" Neuer Titel ü");  // other languages go too
    EXPECT_EQ(found.at("Xmp.photoshop.Headline"), "Neuer Titel ü");
    if (!c.fixture.xmp.empty()) {
      // The rating is never passed to PhotoFile::write, so finding it shows that the old packet
      // was merged and not replaced outright.
      EXPECT_EQ(found.at("Xmp.xmp.Rating"), "4");
    }
    if (c.fixture.exif) {
      EXPECT_TRUE(found.count("Exif.Image.XResolution"));
    }
    // The photo must be the only entry in the directory, so no temporary or backup file may remain
    // after the write.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// A failed write must leave the photo byte for byte as it was. The packet ends inside a tag, so it
// cannot be merged, and overwriting it would lose data.
TEST(HeicPhotoFile, XmpThatDoesNotParseFailsTheWriteAndChangesNothing) {
  testing::TempDir dir;
  const fs::path photo = dir / "photo.heic";
  const std::string original =
      fx::buildVariant({.xmp = fx::Variant::Xmp::inMdat, .packet = "<x:xmpmeta><broken"});
  testing::writeText(photo, original);
  try {
    PhotoFile::write("Title", "", {}, photo, photo);
    // Reached only if the write went through. The checks after the catch run either way.
    ADD_FAILURE() << "accepted";
  } catch (const PhotoFileError& error) {
    // PhotoFile reports its own error type. The same broken packet that embedXmpFields calls
    // unsupported appears here as damaged metadata.
    EXPECT_EQ(error.kind(), PhotoFileError::Kind::damagedMetadata);
  }
  EXPECT_EQ(testing::readText(photo), original);
  // Cleaning up matters on the failure path too: the directory must hold nothing but the photo.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tavimond
