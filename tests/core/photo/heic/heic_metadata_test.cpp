/*
 * Tests embedXmpFields, which takes the bytes of a HEIC file with a title, description and
 * keywords and returns the edited bytes. The result is read back with exiv2, an independent
 * reader, and its pictures are compared through libheif. The three tests cover a file with an XMP
 * packet to merge into, a file without one, and a file whose packet is broken.
 */
#include "core/photo/heic/heic_metadata.hpp"

#include <gtest/gtest.h>

#include "core/photo/heic/heic_error.hpp"
#include "heic_fixtures.hpp"
#include "heic_variants.hpp"
#include "support/photo_fixtures.hpp"

namespace tavimond::heic {
namespace {

namespace fx = tavimond::testing::heic;

// What exiv2 (its own HEIF reader) finds in the bytes: "key=value" lines.
std::map<std::string, std::string> readWithExiv2(const std::string& bytes) {
  tavimond::testing::TempDir dir;
  const auto path = dir / "photo.heic";
  tavimond::testing::writeText(path, bytes);
  const tavimond::testing::Exiv2Snapshot snapshot = tavimond::testing::readWithExiv2(path);
  std::map<std::string, std::string> found;
  // Both kinds of metadata fit in one map because their keys begin with "Xmp." and "Exif.". If a
  // key occurs more than once, the last value stays.
  for (const Exiv2::Xmpdatum& datum : snapshot.xmp) found[datum.key()] = datum.toString();
  for (const Exiv2::Exifdatum& datum : snapshot.exif) found[datum.key()] = datum.toString();
  return found;
}

// Each part checks one rule of the merge. The second title language must go, the description must
// survive an empty new one, the keyword must be replaced, and the rating, which embedXmpFields is
// not given, must stay.
const std::string oldPacket =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\">"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old title</rdf:li><rdf:li xml:lang=\"de\">Alter Titel</rdf:li>"
    "</rdf:Alt></dc:title>"
    "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Old description</rdf:li></rdf:Alt></dc:description>"
    "<dc:subject><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

TEST(HeicMetadata, MergesTheFieldsIntoTheFilesXmpForOtherReaders) {
  // Exif and a thumbnail are included so that the test also notices if the merge disturbs items
  // other than the XMP.
  const std::string original = fx::makeHeic({.exif = true, .xmp = oldPacket, .thumbnail = true});
  const std::string edited = embedXmpFields(original, {.title = "Neuer Titel ü", .description = "",
                                                       .keywords = {"sea", "boat & harbour"}});
  const auto found = readWithExiv2(edited);
  // at() throws when the key is missing, which fails the test just as a wrong value does.
  EXPECT_EQ(found.at("Xmp.dc.title"), "lang=\"x-default\" Neuer Titel ü");  // the German entry went too
  // The title is written to a second property as well, one the old packet did not have.
  EXPECT_EQ(found.at("Xmp.photoshop.Headline"), "Neuer Titel ü");
  EXPECT_EQ(found.at("Xmp.dc.description"), "lang=\"x-default\" Old description");  // empty: kept
  // The new keywords replace the old list and are not added to it. The ampersand has to be escaped
  // in the XML and comes back here as plain text.
  EXPECT_EQ(found.at("Xmp.dc.subject"), "sea, boat & harbour");
  EXPECT_EQ(found.at("Xmp.xmp.Rating"), "4");
  EXPECT_TRUE(found.count("Exif.Image.XResolution"));
  EXPECT_EQ(fx::decodeHeic(edited).pictures, fx::decodeHeic(original).pictures);
}

TEST(HeicMetadata, WritesFreshXmpIntoAFileWithoutAny) {
  // The empty fixture has no XMP item, so both the packet and the item that holds it have to be
  // created.
  const std::string edited =
      embedXmpFields(fx::makeHeic({}), {.title = "Title", .description = "Desc", .keywords = {"a"}});
  const auto found = readWithExiv2(edited);
  EXPECT_EQ(found.at("Xmp.dc.title"), "lang=\"x-default\" Title");
  EXPECT_EQ(found.at("Xmp.dc.description"), "lang=\"x-default\" Desc");
  EXPECT_EQ(found.at("Xmp.dc.subject"), "a");
}

TEST(HeicMetadata, RefusesToDropAnXmpPacketItCannotParse) {
  // The packet breaks off inside a tag. Treating it as absent and writing a new one would lose
  // whatever the file held, so the edit must throw instead.
  const std::string original =
      fx::buildVariant({.xmp = fx::Variant::Xmp::inMdat, .packet = "<x:xmpmeta><broken"});
  try {
    (void)embedXmpFields(original, {.title = "Title", .description = "", .keywords = {}});
    ADD_FAILURE() << "accepted";
  } catch (const HeicError& error) {
    // At this level the broken packet counts as unsupported.
    EXPECT_EQ(error.kind(), HeicError::Kind::unsupported);
  }
}

}  // namespace
}  // namespace tavimond::heic
