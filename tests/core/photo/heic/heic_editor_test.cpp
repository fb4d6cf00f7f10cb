/*
 * Checks that the box editor can put a new XMP packet into a HEIC file without harming anything
 * else in it. Bytes come from heif-enc by way of makeHeic, from buildVariant with a chosen layout,
 * or from the fuzz corpus, and pass through parseHeic, then readXmp or writeXmp. Accepted files go
 * to expectFaithfulEdit, which compares the result with the original through libheif and through
 * the parser. Files the editor cannot handle must end in a HeicError, and no other exception type
 * is caught, so one that escapes fails the test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/photo/heic/heic_error.hpp"
#include "core/photo/heic/heic_file.hpp"
#include "core/photo/heic/heic_xmp_writer.hpp"
#include "heic_fixtures.hpp"
#include "heic_variants.hpp"

namespace tavimond::heic {
namespace {

namespace fx = tavimond::testing::heic;

// Writes `packet` into `original` and checks the promises against libheif and the parser: the same
// pictures and Exif, the new XMP seen by libheif as metadata of the primary image, every other item's
// data unchanged, and a second save of the same packet giving the same bytes (no leftovers pile up).
void expectFaithfulEdit(const std::string& original, const std::string& packet) {
  // Decoding the original first makes a broken fixture fail here, before the editor is involved. A
  // failed ASSERT leaves only this helper; the calling loop goes on with its next case.
  const fx::Decoded before = fx::decodeHeic(original);
  ASSERT_TRUE(before.ok);
  ASSERT_FALSE(before.pictures.empty());

  const HeicFile file = parseHeic(original);
  const std::string edited = writeXmp(file, packet);

  const fx::Decoded after = fx::decodeHeic(edited);
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.pictures, before.pictures);
  EXPECT_EQ(after.exif, before.exif);
  // The comparison is with a list of exactly one packet, so an old packet left beside the new one
  // fails as well.
  EXPECT_EQ(after.xmp, std::vector<std::string>{packet});

  const HeicFile copy = parseHeic(edited);
  EXPECT_EQ(readXmp(copy), packet);
  // The id is looked up in the copy because the original may have no XMP item at all. If the
  // result is empty, it equals no item id and nothing is skipped below.
  const std::optional<std::uint32_t> xmpItem = findXmpItem(copy);
  // Walks the original's items, so one that vanished from the copy is noticed too. Payloads are
  // compared by item id and not by position, since the edit may move the data within the file.
  for (const ItemLocation& item : file.locations.items) {
    if (item.itemId == xmpItem) continue;
    EXPECT_EQ(itemPayload(copy, item.itemId), itemPayload(file, item.itemId)) << "item " << item.itemId;
  }
  EXPECT_EQ(writeXmp(copy, packet), edited);
}

struct EncoderCase {
  const char* name;
  fx::HeicFixture fixture;
  std::size_t pictures;  // top-level images and thumbnails libheif decodes
};

TEST(HeicEditor, KeepsEveryItemOfFilesMadeByAnEncoder) {
  // A fixture lists only what departs from the defaults, in the order the fields are declared, as
  // designated initializers require. An alpha plane adds no picture of its own, while two images
  // with a thumbnail each make four.
  const EncoderCase cases[] = {
      {"plain", {}, 1},
      {"exif", {.exif = true}, 1},
      {"exif and xmp", {.exif = true, .xmp = fx::samplePacket("Old title")}, 1},
      {"thumbnail", {.exif = true, .thumbnail = true}, 2},
      {"alpha and xmp", {.xmp = fx::samplePacket("Old title"), .alpha = true}, 1},
      {"two images with thumbnails", {.thumbnail = true, .images = 2}, 4},
  };
  for (const EncoderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = fx::makeHeic(c.fixture);
    const fx::Decoded decoded = fx::decodeHeic(original);
    // These checks make sure heif-enc really carried over what the fixture asked for. Without them
    // a file lacking Exif or thumbnails would pass the comparison below with nothing to compare.
    ASSERT_EQ(decoded.pictures.size(), c.pictures);
    ASSERT_EQ(decoded.exif.size(), c.fixture.exif ? 1u : 0u);
    ASSERT_EQ(decoded.xmp.size(), c.fixture.xmp.empty() ? 0u : 1u);
    expectFaithfulEdit(original, fx::samplePacket("New title"));
  }
}

TEST(HeicEditor, KeepsEveryItemOfHandBuiltLayouts) {
  using V = fx::Variant;
  // The variants cover the ways an item's position can be stored. Positions in mdat are usually
  // counted from the start of the file, so they must follow when the boxes before the data grow.
  // With an offset size of 0 there is no offset field to adjust, and the whole position sits in
  // the 8-byte base.
  const V cases[] = {
      {.name = "location version 0", .ilocVersion = 0},
      {.name = "base offsets, XMP in mdat", .baseOffsetSize = 4, .xmp = V::Xmp::inMdat},
      {.name = "offsets only in the base", .offsetSize = 0, .baseOffsetSize = 8},
      {.name = "version 2, 8-byte fields, XMP in idat",
       .ilocVersion = 2,
       .offsetSize = 8,
       .lengthSize = 8,
       .xmp = V::Xmp::inIdat},
      {.name = "data before meta, split picture, XMP",
       .dataBeforeMeta = true,
       .splitPicture = true,
       .xmp = V::Xmp::inMdat},
      {.name = "mdat to the end of the file", .xmp = V::Xmp::inMdat, .mdatHeader = V::MdatHeader::sizeToEnd},
      {.name = "mdat with a 64-bit size", .splitPicture = true, .mdatHeader = V::MdatHeader::large},
      {.name = "XMP and split picture in idat",
       .splitPicture = true,
       .pictureInIdat = true,
       .xmp = V::Xmp::inIdat},
  };
  for (const V& variant : cases) {
    // Failures are reported at lines inside expectFaithfulEdit, so the trace is what tells which
    // layout caused them.
    SCOPED_TRACE(variant.name);
    expectFaithfulEdit(fx::buildVariant(variant), fx::samplePacket("New title"));
  }
}

TEST(HeicEditor, RemovesTheOldPacketBytes) {
  const std::string original =
      fx::buildVariant({.xmp = fx::Variant::Xmp::inMdat, .packet = fx::samplePacket("SECRET-OLD")});
  const std::string edited = writeXmp(parseHeic(original), fx::samplePacket("New title"));
  // Searches the raw bytes rather than the parsed items, so old text left in a part of the file
  // that no item refers to is found too.
  EXPECT_EQ(edited.find("SECRET-OLD"), std::string::npos);
}

TEST(HeicEditor, RefusesWhatItCannotMoveSafely) {
  using V = fx::Variant;
  using Kind = HeicError::Kind;
  struct Case {
    V variant;
    Kind kind;
    bool failsOnRead;  // parse or readXmp fails; otherwise only the write refuses
  };
  // A movie box holds file offsets of its own, and an unknown box might, so moving data could
  // break them. Construction method 2 and data in another file put the bytes where a simple offset
  // change does not reach. When the XMP shares the picture's bytes, replacing one would damage the
  // other.
  const Case cases[] = {
      {{.name = "movie box", .extraTopBox = "moov"}, Kind::unsupported, true},
      {{.name = "unknown top-level box", .extraTopBox = "abcd"}, Kind::unsupported, true},
      {{.name = "construction method 2", .pictureMethod = 2}, Kind::unsupported, true},
      {{.name = "data in another file", .pictureDataRef = 1}, Kind::unsupported, true},
      {{.name = "location version 3", .ilocVersion = 3}, Kind::unsupported, true},
      {{.name = "compressed XMP", .xmp = V::Xmp::inMdat, .xmpEncoding = "deflate"}, Kind::unsupported, true},
      {{.name = "XMP sharing the picture's bytes", .xmp = V::Xmp::overPicture}, Kind::unsupported, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant.name);
    const std::string bytes = fx::buildVariant(c.variant);
    try {
      const HeicFile file = parseHeic(bytes);
      if (c.failsOnRead) (void)readXmp(file);
      (void)writeXmp(file, fx::samplePacket("New title"));
      // Reached only if no call threw. ADD_FAILURE does not end the test, so the remaining
      // variants still run.
      ADD_FAILURE() << "accepted";
    } catch (const HeicError& error) {
      // The kind is checked as well, so that a file that is merely unsupported is not reported
      // with some other kind of error.
      EXPECT_EQ(error.kind(), c.kind) << error.what();
    }
  }
}

TEST(HeicEditor, RejectsDamagedFiles) {
  const std::string good = fx::buildVariant({.xmp = fx::Variant::Xmp::inMdat});
  // The undamaged file has to parse, or the refusals below would prove nothing about the damage.
  ASSERT_NO_THROW(parseHeic(good));
  std::string badBoxSize = good;
  // A box begins with its size as a big-endian 32-bit number, and this is the lowest of its four
  // bytes. A size of 24, for example, would become 255.
  badBoxSize[3] = char(0xff);  // ftyp claims more bytes than the file has
  std::string cutShort = good;
  cutShort.resize(good.size() - 10);  // mdat now claims bytes past the end
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not a box file", "\xFF\xD8\xFF\xE0 plainly a JPEG"},
      {"cut inside meta", good.substr(0, 100)},
      {"box larger than its parent", badBoxSize},
      {"file cut short", cutShort},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(parseHeic(bytes), HeicError);
  }
}

// The fuzz corpus includes the inputs that once crashed the parser (regression-*): each is refused with
// a typed error. Every other seed is either edited or refused with a typed error, never anything else.
TEST(HeicEditor, HandlesTheFuzzSeeds) {
  const std::filesystem::path corpus = std::filesystem::path(TAVIMOND_SOURCE_DIR) / "fuzz/corpus/heic";
  int seeds = 0;
  int refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++seeds;
    // The file name decides what is expected: a seed with this prefix must be refused, the others
    // may go either way.
    const bool regression = entry.path().filename().string().starts_with("regression-");
    try {
      const HeicFile file = parseHeic(tavimond::testing::readText(entry.path()));
      (void)readXmp(file);
      (void)writeXmp(file, fx::samplePacket("New title"));
      // Runs only when parsing, reading and writing all succeeded, which is an error for a
      // regression seed and fine for the rest.
      EXPECT_FALSE(regression) << "accepted";
    } catch (const HeicError&) {
      ++refused;
    }
  }
  // Guards against a corpus folder that is empty or nearly so, with which the loop would pass
  // without testing much.
  EXPECT_GT(seeds, 10);
  EXPECT_LT(refused, seeds);  // the corpus still holds files the editor takes
}

}  // namespace
}  // namespace tavimond::heic
