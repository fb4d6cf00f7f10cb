/*
 * Writes titles, descriptions and keywords into generated and real photos, then checks the result
 * from several sides: PhotoFile::read, the exiv2 and exiftool programs, the coded picture bytes
 * and the listing of the folder. The success tests show which metadata changes and which must
 * stay, while the failure tests compare a snapshot of the folder taken before the write with one
 * taken after. Later tests cover the choice of a name for a copy, the comparison made by
 * sameContent and the clearing of temporary files. The kill test starts this same program again as
 * a child process, which finds the photo to write through an environment variable.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>

#include "core/fs/temporary_file.hpp"
#include "core/image/content_summary.hpp"
#include "core/photo/photo_file.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Every entry of a folder with its bytes, to show that a failed write changed nothing.
std::map<std::string, std::string> folderContents(const fs::path& folder) {
  // The listing goes one level deep: a subfolder appears by name with a fixed text, so a test that
  // cares about files inside one has to read them itself.
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder))
    contents[entry.path().filename().string()] =
        entry.is_regular_file() ? testing::readText(entry.path()) : "(folder)";
  return contents;
}

// A photo that already carries metadata of every kind, and an IPTC block with older values.
void photoWithHistory(const fs::path& path) {
  // The title, description and keywords are the values a write replaces; the make, date, position,
  // byline and rights are there to show that it leaves the rest alone. The old title stands in
  // both XMP and IPTC, so a write that updates just one of them is noticed.
  testing::makePicture(path, 64, 48);
  testing::editMetadata(path, [](Exiv2::Image& image) {
    image.exifData()["Exif.Image.Make"] = "Maker";
    image.exifData()["Exif.Photo.DateTimeOriginal"] = "2022:03:04 05:06:07";
    image.exifData()["Exif.GPSInfo.GPSLatitude"] = "10/1 0/1 0/1";
    image.exifData()["Exif.GPSInfo.GPSLongitude"] = "20/1 0/1 0/1";
    image.iptcData()["Iptc.Application2.ObjectName"] = "Old title";
    image.iptcData()["Iptc.Application2.Keywords"] = "old";
    image.iptcData()["Iptc.Application2.Byline"] = "Photographer";
    image.xmpData()["Xmp.dc.title"] = "lang=x-default Old title";
    image.xmpData()["Xmp.dc.description"] = "lang=x-default Old description";
    image.xmpData()["Xmp.dc.rights"] = "lang=x-default All rights reserved";
  });
}

TEST(PhotoFileWrite, RoundTripInEachFormat) {
  TempDir dir;
  // Two of the keywords have letters outside ASCII, so the text encoding is tested in XMP and in
  // IPTC.
  const std::vector<std::string> keywords{"café", "zürich", "old town"};
  for (const char* name : {"p.jpg", "p.tif", "p.png"}) {
    SCOPED_TRACE(name);
    const fs::path photo = dir / name;
    photoWithHistory(photo);
    ::chmod(photo.c_str(), 0640);
    // Taken before the write, this is what the picture must still equal afterwards: changing
    // metadata may not recompress it.
    const std::string picture = testing::codedPicture(photo);

    PhotoFile::write("Café at noon", "Tables in the old town of Zürich.", keywords, photo, photo);

    const PhotoInfo info = PhotoFile::read(photo);
    EXPECT_EQ(info.title, "Café at noon");
    EXPECT_EQ(info.description, "Tables in the old town of Zürich.");
    EXPECT_EQ(info.keywords, keywords);
    EXPECT_EQ(info.cameraMake, "Maker");
    EXPECT_EQ(info.captured, (CaptureDate{2022, 3, 4}));
    EXPECT_TRUE(info.hasGPS());
    EXPECT_EQ(testing::codedPicture(photo), picture);

    // What other programs see: the exiv2 tool reads the new XMP and the updated IPTC block.
    const auto tool = testing::exiv2Tool(photo);
    // A key may occur several times in the tool's output, as IPTC keywords do, so the values are
    // collected as a list. Comparing with a list of one then also shows that no second copy of a
    // title was left behind.
    auto values = [&](const std::string& key) {
      std::vector<std::string> found;
      for (auto [it, end] = tool.equal_range(key); it != end; ++it) found.push_back(it->second);
      return found;
    };
    using Texts = std::vector<std::string>;
    EXPECT_EQ(values("Xmp.dc.title"), Texts{"lang=\"x-default\" Café at noon"});
    EXPECT_EQ(values("Xmp.dc.description"), Texts{"lang=\"x-default\" Tables in the old town of Zürich."});
    // The tool prints an XMP bag as one joined line, but each IPTC keyword as an entry of its own,
    // hence the different form of the two keyword checks.
    EXPECT_EQ(values("Xmp.dc.subject"), Texts{"café, zürich, old town"});
    // The photo had no headline before; the write adds one with the same text as the title.
    EXPECT_EQ(values("Xmp.photoshop.Headline"), Texts{"Café at noon"});
    EXPECT_EQ(values("Xmp.dc.rights"), Texts{"lang=\"x-default\" All rights reserved"});
    EXPECT_EQ(values("Iptc.Application2.ObjectName"), Texts{"Café at noon"});
    EXPECT_EQ(values("Iptc.Application2.Caption"), Texts{"Tables in the old town of Zürich."});
    EXPECT_EQ(values("Iptc.Application2.Keywords"), keywords);
    EXPECT_EQ(values("Iptc.Application2.Byline"), Texts{"Photographer"});
    EXPECT_EQ(values("Exif.Image.Make"), Texts{"Maker"});

    struct stat status {};
    // The mode set before the write, 0640, must survive it. A replacement file left with its own
    // default permissions would fail here.
    ASSERT_EQ(::stat(photo.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
  }
  EXPECT_EQ(folderContents(dir.path()).size(), 3u);  // no temporary file left
}

TEST(PhotoFileWrite, EmptyValuesKeepTheFilesOwn) {
  TempDir dir;
  const fs::path photo = dir / "p.jpg";
  photoWithHistory(photo);
  // An empty title or description means that the file keeps its own, not that it is cleared; the
  // keywords given here replace the old one.
  PhotoFile::write("", "", {"sea", "sky"}, photo, photo);
  const PhotoInfo info = PhotoFile::read(photo);
  EXPECT_EQ(info.title, "Old title");
  EXPECT_EQ(info.description, "Old description");
  EXPECT_EQ(info.keywords, (std::vector<std::string>{"sea", "sky"}));
}

// A field the user emptied leaves the file wholly, in XMP and IPTC; the others stay as they were.
TEST(PhotoFileWrite, RemovedFieldsLeaveTheFileAndTheRestStays) {
  TempDir dir;
  for (const char* name : {"p.jpg", "p.tif", "p.png"}) {
    SCOPED_TRACE(name);
    const fs::path photo = dir / name;
    photoWithHistory(photo);
    // An empty text alone would keep the old title, so removal needs the flag; the empty
    // description beside it has no flag and must stay.
    image::MetadataEdit title{.title = "", .description = "", .keywords = {"sea"}, .removeTitle = true};
    PhotoFile::write(title, photo, photo);
    // The tool is asked key by key because PhotoFile::read merges the blocks into one value and
    // could not tell which of them still holds the old title.
    auto tool = testing::exiv2Tool(photo);
    for (const char* key : {"Xmp.dc.title", "Xmp.photoshop.Headline", "Iptc.Application2.ObjectName"})
      EXPECT_EQ(tool.count(key), 0u) << key;
    PhotoInfo info = PhotoFile::read(photo);
    EXPECT_EQ(info.title, "");
    EXPECT_EQ(info.description, "Old description");
    EXPECT_EQ(info.keywords, std::vector<std::string>{"sea"});

    // The second edit works on the result of the first: it gives a title to a file that has none,
    // and removes the other two fields in the same write.
    image::MetadataEdit rest{
        .title = "New", .description = "", .keywords = {}, .removeDescription = true, .removeKeywords = true};
    PhotoFile::write(rest, photo, photo);
    tool = testing::exiv2Tool(photo);
    for (const char* key : {"Xmp.dc.description", "Xmp.dc.subject", "Iptc.Application2.Keywords"})
      EXPECT_EQ(tool.count(key), 0u) << key;
    info = PhotoFile::read(photo);
    EXPECT_EQ(info.title, "New");
    EXPECT_EQ(info.description, "");
    EXPECT_TRUE(info.keywords.empty());
    // After two writes the byline and the rights, which neither edit mentions, are still the ones
    // from photoWithHistory.
    EXPECT_EQ(tool.find("Iptc.Application2.Byline")->second, "Photographer");
    EXPECT_EQ(tool.find("Xmp.dc.rights")->second, "lang=\"x-default\" All rights reserved");
  }
}

// Clearing the only description a file has leaves it without one in every format, and without an
// XMP block that holds nothing: a JPEG keeps no XMP segment of its header alone (exiftool: "Invalid
// XMP"), a PNG no empty iTXt chunk, and a file whose description was only its Exif ImageDescription
// gets no XMP. A HEIC's XMP item keeps a packet without properties; its data is never empty.
TEST(PhotoFileWrite, ClearingTheOnlyDescriptionLeavesNoEmptyXmp) {
  TempDir dir;
  const auto onlyXmp = [](Exiv2::Image& image) {
    image.xmpData()["Xmp.dc.description"] = "lang=x-default Old description";
  };
  // Here the description exists in Exif alone, so the file has no XMP before the write and must
  // have none after it.
  const auto onlyExif = [](Exiv2::Image& image) {
    image.exifData()["Exif.Image.ImageDescription"] = "Old description";
  };
  struct Case {
    const char* name;
    std::function<void(Exiv2::Image&)> metadata;
    std::string_view xmpMark;  // bytes of the file's XMP block, gone after the write
  };
  // The mark depends on how the format holds XMP: the segment header in a JPEG, the chunk keyword
  // in a PNG, the packet's own element in a TIFF. For the HEIC with XMP just the property must go,
  // since the item stays; for the one with Exif the item's content type must not appear at all.
  const Case cases[] = {
      {"xmp.jpg", onlyXmp, "http://ns.adobe.com/xap/1.0/"},
      {"xmp.png", onlyXmp, "XML:com.adobe.xmp"},
      {"xmp.tif", onlyXmp, "<x:xmpmeta"},
      {"exif.jpg", onlyExif, "http://ns.adobe.com/xap/1.0/"},
      {"xmp.heic", onlyXmp, "dc:description"},
      {"exif.heic", onlyExif, "application/rdf+xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path photo = dir / c.name;
    if (photo.extension() == ".heic") {
      // The JPEG is an intermediate file named, for example, "xmp.heic.jpg". It is removed again
      // so that the count at the end, one file for each case, also shows that no temporary file
      // was left.
      const fs::path jpeg = dir / (std::string(c.name) + ".jpg");
      testing::makePicture(jpeg, 32, 24);
      testing::editMetadata(jpeg, c.metadata);
      testing::makeHeic(jpeg, photo);
      fs::remove(jpeg);
    } else {
      testing::makePicture(photo, 32, 24);
      testing::editMetadata(photo, c.metadata);
    }
    // Without this check, a fixture that failed to store the description would pass everything
    // below.
    ASSERT_EQ(PhotoFile::read(photo).description, "Old description");

    PhotoFile::write(
        image::MetadataEdit{.title = "", .description = "", .keywords = {}, .removeDescription = true}, photo,
        photo);

    EXPECT_EQ(PhotoFile::read(photo).description, "");
    // The picture must still open with its width of 32: an unreadable file would have no
    // description either.
    EXPECT_EQ(PhotoFile::read(photo).pixelWidth, 32);
    EXPECT_EQ(testing::readText(photo).find(c.xmpMark), std::string::npos);
    for (const auto& [key, value] : testing::exiv2Tool(photo, "EX"))
      EXPECT_TRUE(!key.starts_with("Xmp.") && key != "Exif.Image.ImageDescription") << key << " " << value;
    // Asking for warnings and errors as well means that exiftool must find nothing and also have
    // nothing to complain about.
    EXPECT_EQ(testing::runCommand("exiftool -q -s -Warning -Error -XMP:All -EXIF:ImageDescription '" +
                                  photo.string() + "'"),
              "");
  }
  EXPECT_EQ(folderContents(dir.path()).size(), std::size(cases));
}

// One Photoshop image resource: its id, an empty name, its size and its data, padded to even.
std::string photoshopResource(std::uint16_t id, const std::string& data) {
  std::string bytes = "8BIM";
  // The numbers in a resource are big-endian, so the id and the four size bytes are written from
  // the high byte down.
  bytes += static_cast<char>(id >> 8);
  bytes += static_cast<char>(id & 0xFF);
  // Two zero bytes are the empty name: a length byte of zero and one more to make the field even.
  bytes.append(2, '\0');
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((data.size() >> shift) & 0xFF);
  bytes += data;
  // The padding is not counted in the size field. For "stale" the size says 5, six bytes follow,
  // and the whole resource is 4 + 2 + 2 + 4 + 6 = 18 bytes long.
  if (data.size() % 2) bytes += '\0';
  return bytes;
}

// IPTC text of an old writer that declared no character set is Windows-1252: "Tr\x9F" "biger" is
// "TrŸbiger", never "Trbiger"; and the digest Photoshop keeps of the block follows the new block, in a
// JPEG's resources and in a TIFF's.
TEST(PhotoFileWrite, UndeclaredLegacyIptcKeepsEveryByteAndItsDigestFollows) {
  TempDir dir;
  const fs::path jpeg = dir / "legacy.jpg";
  fs::copy_file(fs::path(TAVIMOND_SOURCE_DIR) / "tests/data/real-photos/exiftool-IPTC.jpg", jpeg);
  const fs::path tiff = dir / "legacy.tif";
  photoWithHistory(tiff);
  for (const fs::path& photo : {jpeg, tiff}) {
    SCOPED_TRACE(photo.filename());
    testing::editMetadata(photo, [&](Exiv2::Image& image) {
      // With the declaration gone, a reader has to work out the encoding from the bytes. The
      // search may come back empty, and erasing the end position is not allowed, hence the check.
      auto declared = image.iptcData().findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"));
      if (declared != image.iptcData().end()) image.iptcData().erase(declared);
      // The text is split into two literals because a hexadecimal escape takes in every
      // hexadecimal digit that follows: joined, the "b" of "biger" would become part of the
      // number.
      image.iptcData()["Iptc.Application2.Byline"] =
          "Tr\x9F"
          "biger";
      image.iptcData()["Iptc.Application2.Caption"] =
          "Tr\x9F"
          "biger am See";
      // Just the TIFF gets made-up resources. The sixteen bytes of 'x' cannot match the digest of
      // the block, so the comparison at the end passes only if the write brings the digest up to
      // date.
      if (photo == tiff) {
        // Photoshop's resources with a copy of the block and a digest that no longer matches it.
        const std::string resources =
            photoshopResource(0x0404, "stale") + photoshopResource(0x0425, std::string(16, 'x'));
        Exiv2::DataValue value(Exiv2::unsignedByte);
        value.read(reinterpret_cast<const Exiv2::byte*>(resources.data()),
                   static_cast<long>(resources.size()));
        image.exifData().add(Exiv2::ExifKey("Exif.Image.ImageResources"), &value);
      }
    });
    // The JPEG has no XMP: its description is the IPTC caption.
    if (photo == jpeg) {
      // The TIFF is left out because photoWithHistory gave it an XMP description, which would be
      // read in place of the caption.
      EXPECT_EQ(PhotoFile::read(photo).description, "Tr\u0178biger am See");
    }

    // The description is empty, so the old caption has to be kept, yet it must come out in the new
    // encoding like the byline, which the write was not asked about.
    PhotoFile::write("Title", "", {"lake"}, photo, photo);
    const auto tool = testing::exiv2Tool(photo, "I");
    EXPECT_EQ(tool.find("Iptc.Application2.Byline")->second, "Tr\u0178biger");
    EXPECT_EQ(tool.find("Iptc.Application2.Caption")->second, "Tr\u0178biger am See");
    EXPECT_EQ(tool.find("Iptc.Application2.ObjectName")->second, "Title");
    // exiftool compares the kept digest with the block's own.
    const std::string digests = testing::runCommand(
        "exiftool -s3 -Photoshop:IPTCDigest -File:CurrentIPTCDigest '" + photo.string() + "'");
    // exiftool prints the two digests on a line each, the stored one first. The first line with
    // its line break must equal all that follows; had just one digest been printed, the rest would
    // be empty and the comparison would fail.
    const std::size_t line = digests.find('\n');
    ASSERT_NE(line, std::string::npos) << digests;
    EXPECT_EQ(digests.substr(0, line) + "\n", digests.substr(line + 1)) << digests;
  }
}

// One PNG chunk: its length, type, data and CRC.
std::string pngChunk(const std::string& type, const std::string& data) {
  std::string chunk;
  auto be32 = [&](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>((value >> shift) & 0xFF));
  };
  // The length counts the data alone, while the CRC covers type and data. For 5 bytes of data the
  // length field says 5, the CRC runs over 9 bytes and the chunk is 17 bytes long.
  be32(static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  chunk += body;
  be32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  return chunk;
}

std::string zlibCompressed(const std::string& text) {
  // compressBound gives the largest size the result can have. compress2 then sets size to the
  // bytes it really used, and the string is cut to that, or zero bytes would trail the stream.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), Z_BEST_COMPRESSION),
      Z_OK);
  out.resize(size);
  return out;
}

// A compressed chunk of a few kilobytes may inflate to gigabytes: one that inflates past the largest
// packet the program accepts is refused as damage before it is held whole, and nothing is written.
// Each chunk here is valid, its bulk white space that every reader passes over, so only the bound
// refuses it.
TEST(PhotoFileWrite, CompressedChunksThatInflatePastTheBoundAreRefused) {
  // The spaces alone are exactly as long as the limit, so the XML around them takes the packet
  // past it.
  const std::string spaces(image::kMaxXmpPacketBytes, ' ');
  const std::string packet =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about=''"
      " xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/png</dc:format></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>" +
      spaces + "<?xpacket end='w'?>";
  // An IPTC block of one dataset (the record version) as a raw profile, and the rest blank lines.
  const std::string profile =
      "\niptc\n       7\n1c020000020004\n" + std::string(image::kMaxXmpPacketBytes, '\n');
  struct Case {
    const char* name;
    std::string chunk;
  };
  // The lengths are given because the texts contain zero bytes. In the iTXt the 17-letter keyword
  // is followed by a zero, the compression flag 1, the method 0 and the ends of two empty texts,
  // 22 bytes in all. In the zTXt 21 letters, a zero and the method make 23.
  const Case cases[] = {
      {"compressed XMP",
       pngChunk("iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + zlibCompressed(packet))},
      {"compressed IPTC profile",
       pngChunk("zTXt", std::string("Raw profile type iptc\0\0", 23) + zlibCompressed(profile))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path photo = dir / "bomb.png";
    testing::makePicture(photo, 16, 16);
    std::string bytes = testing::readText(photo);
    // The signature is 8 bytes; the header chunk is 25, made of length, type, 13 bytes of data and
    // CRC. The new chunk so lands before the picture data.
    bytes.insert(8 + 25, c.chunk);  // after the signature and the header chunk
    testing::writeText(photo, bytes);
    // The file itself has to be small, so that its size on disk cannot be the cause of the
    // refusal.
    ASSERT_LT(bytes.size(), 64u * 1024);
    const auto before = folderContents(dir.path());
    try {
      PhotoFile::write("Title", "", {"one"}, photo, photo);
      ADD_FAILURE() << "write succeeded";
    } catch (const PhotoFileError& error) {
      EXPECT_EQ(error.kind(), PhotoFileError::Kind::damagedMetadata) << error.what();
      // The detail is checked besides the kind, since damage of another sort would give the same
      // kind without the limit having done anything.
      EXPECT_NE(error.detail().find("inflates to more than"), std::string::npos) << error.detail();
    }
    EXPECT_EQ(folderContents(dir.path()), before);
  }
}

// Where a file has an Exif ImageDescription (many cameras write one), it follows the description: a
// shorter text takes the old one's place, a longer one goes after the Exif data, and a removed
// description takes the tag out; exiv2 reads back one description, never the old beside the new. A
// HEIC's Exif item keeps its size: a text that does not fit there takes the tag out.
TEST(PhotoFileWrite, ExifImageDescriptionFollowsTheDescription) {
  TempDir dir;
  // The spaces at the end belong to the value and must come back unchanged from the first check.
  const std::string old = "OLYMPUS DIGITAL CAMERA         ";
  const auto withDescription = [&](const fs::path& photo) {
    testing::editMetadata(photo, [&](Exiv2::Image& image) {
      image.exifData()["Exif.Image.Make"] = "Maker";
      image.exifData()["Exif.Image.ImageDescription"] = old;
    });
  };
  // Returns every description the tool finds, so an old one left beside the new one makes the list
  // too long. Each call also checks that the make is still there exactly once, which covers the
  // Exif data after every write.
  const auto described = [](const fs::path& photo) {
    const auto tool = testing::exiv2Tool(photo, "E");
    std::vector<std::string> found;
    for (auto [it, end] = tool.equal_range("Exif.Image.ImageDescription"); it != end; ++it)
      found.push_back(it->second);
    EXPECT_EQ(tool.count("Exif.Image.Make"), 1u) << "the rest of the Exif data stays";
    return found;
  };
  using Texts = std::vector<std::string>;
  const std::string longer = "Fishing boats moored in a quiet harbour at sunrise, the village behind them.";
  for (const char* name : {"p.jpg", "p.tif", "p.png", "exif-chunk.png"}) {
    SCOPED_TRACE(name);
    const fs::path photo = dir / name;
    if (std::string(name) == "exif-chunk.png") {  // an eXIf chunk, as exiftool writes it
      fs::copy_file(fs::path(TAVIMOND_SOURCE_DIR) / "tests/data/real-photos/case-png-exif-rotated.png",
                    photo);
      testing::runCommand("exiftool -q -overwrite_original -Make=Maker '-ImageDescription=" + old + "' '" +
                          photo.string() + "'");
    } else {
      testing::makePicture(photo, 32, 24);
      withDescription(photo);
    }
    // From here on each write starts from the result of the one before. After "Boats" the value in
    // the file is short, so the long text that follows cannot fit into its place.
    ASSERT_EQ(described(photo), Texts{old});
    PhotoFile::write("", "Boats", {}, photo, photo);
    EXPECT_EQ(described(photo), Texts{"Boats"});
    PhotoFile::write("", longer, {}, photo, photo);
    EXPECT_EQ(described(photo), Texts{longer});
    EXPECT_EQ(PhotoFile::read(photo).description, longer);
    PhotoFile::write(
        image::MetadataEdit{.title = "Kept", .description = "", .keywords = {}, .removeDescription = true},
        photo, photo);
    // The tag itself must be gone, not just emptied: an empty value would still give a list of
    // one.
    EXPECT_EQ(described(photo), Texts{});
    EXPECT_EQ(PhotoFile::read(photo).description, "");
  }

  const fs::path heic = dir / "p.heic";
  fs::copy_file(fs::path(TAVIMOND_SOURCE_DIR) / "tests/data/real-photos/exiv2-Stonehenge.heic", heic);
  // The starting value has 12 characters. "Boats" has 5 and fits in its place, while the longer
  // text has 76 and does not.
  ASSERT_EQ(described(heic), Texts{"Classic View"});
  PhotoFile::write("", "Boats", {}, heic, heic);
  EXPECT_EQ(described(heic), Texts{"Boats"});
  PhotoFile::write("", longer, {}, heic, heic);
  EXPECT_EQ(described(heic), Texts{});
  // The long text is not lost when the tag is taken out: reading still finds it in the metadata
  // outside the Exif item.
  EXPECT_EQ(PhotoFile::read(heic).description, longer);

  // A file without one gets none.
  const fs::path plain = dir / "plain.jpg";
  testing::makePicture(plain, 16, 16);
  // The file does have Exif data, just no description, so this shows that a missing tag is not
  // created, rather than that a file without Exif is passed over.
  testing::editMetadata(plain, [](Exiv2::Image& image) { image.exifData()["Exif.Image.Make"] = "Maker"; });
  PhotoFile::write("", "Boats", {}, plain, plain);
  EXPECT_EQ(described(plain), Texts{});
}

TEST(PhotoFileWrite, FileWithoutIptcGetsNoIptcBlock) {
  TempDir dir;
  const fs::path photo = dir / "p.jpg";
  testing::makePicture(photo, 32, 32);
  PhotoFile::write("Title", "Description", {"one"}, photo, photo);
  // IPTC is updated where a file has it, as the round trip shows, but not introduced; the title
  // below is then read from the XMP alone.
  EXPECT_TRUE(testing::readWithExiv2(photo).iptc.empty());
  EXPECT_EQ(PhotoFile::read(photo).title, "Title");
}

TEST(PhotoFileWrite, MultiPictureJpegKeepsItsSecondaryPicture) {
  TempDir dir;
  testing::makePicture(dir / "primary.jpg", 64, 48);
  testing::makePicture(dir / "gainmap.jpg", 32, 24);
  const fs::path photo = dir / "hdr.jpg";
  // The second picture follows the first in the file and is found through an index of positions,
  // so a longer metadata segment in front of it makes the index wrong unless the write corrects
  // it.
  testing::writeText(photo, testing::withMultiPicture(testing::readText(dir / "primary.jpg"),
                                                      testing::readText(dir / "gainmap.jpg")));
  // Opened before the write, so it stands for the photo as it was; sameContent then holds it
  // against the file now at that path.
  std::optional<image::Source> before = image::Source::open(photo);
  ASSERT_TRUE(before);
  PhotoFile::write("Title", "", {}, photo, photo);
  EXPECT_TRUE(PhotoFile::sameContent(*before, photo));
  EXPECT_EQ(PhotoFile::read(photo).title, "Title");

  // The index before the XMP segment: the XMP grows, and the places the index gives move with it.
  testing::editMetadata(dir / "primary.jpg",
                        [](Exiv2::Image& image) { image.xmpData()["Xmp.dc.title"] = "lang=x-default Old"; });
  testing::writeText(photo, testing::withMultiPicture(testing::readText(dir / "primary.jpg"),
                                                      testing::readText(dir / "gainmap.jpg"), 1));
  before = image::Source::open(photo);
  ASSERT_TRUE(before);
  // Confirms that the second picture is recognised in this arrangement. If the fixture's index
  // were not understood, sameContent would have no second picture to compare.
  ASSERT_EQ(image::summarizeContent(*before)->secondaryImages, 1u);
  // The old title has three letters, so the new packet is certain to need more room and the data
  // behind it has to move.
  PhotoFile::write("A much longer title than the one before", "And a description", {"one"}, photo, photo);
  EXPECT_TRUE(PhotoFile::sameContent(*before, photo));
  EXPECT_EQ(PhotoFile::read(photo).title, "A much longer title than the one before");
}

TEST(PhotoFileWrite, CopyGoesToAFreeNameAndLeavesTheOriginal) {
  TempDir dir;
  const fs::path photo = dir / "shots/beach.jpg";
  fs::create_directories(photo.parent_path());
  photoWithHistory(photo);
  const std::string original = testing::readText(photo);
  fs::create_directories(dir / "copies");
  testing::writeText(dir / "copies/beach.jpg", "taken");
  testing::writeText(dir / "copies/beach-2.jpg", "taken");

  // This picks a name and creates nothing: beach.jpg and beach-2.jpg are taken, so the next number
  // is 3. The write below then makes the file.
  const std::optional<fs::path> target = PhotoFile::copyDestination(photo, dir / "copies");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->filename(), "beach-3.jpg");
  EXPECT_FALSE(fs::exists(*target));  // nothing is created
  PhotoFile::write("Copy", "", {"sand"}, photo, *target);
  EXPECT_EQ(PhotoFile::read(*target).title, "Copy");
  // With a target other than the source, the source must stay the same byte for byte, not just
  // keep its picture.
  EXPECT_EQ(testing::readText(photo), original);
  EXPECT_EQ(testing::readText(dir / "copies/beach.jpg"), "taken");
}

TEST(PhotoFileCopyDestination, Names) {
  TempDir dir;
  fs::create_directories(dir / "shots");
  fs::create_directories(dir / "copies");
  fs::create_directory_symlink(dir / "shots", dir / "link");
  testing::writeText(dir / "copies/notes", "taken");
  testing::writeText(dir / "copies/notes-2", "taken");
  // Asking whether this name exists would follow the link and say no, so a taken name has to be
  // recognised by the entry itself.
  fs::create_symlink(dir / "nowhere", dir / "copies/a.tar.gz");  // a dangling link is taken too

  // A copy into the photo's own folder gives no destination. The next two lines reach that folder
  // through a link, on either side, so folders must be compared by what they are and not by their
  // spelling. The photo p.jpg itself is never created here.
  EXPECT_EQ(PhotoFile::copyDestination(dir / "shots/p.jpg", dir / "shots"), std::nullopt);
  EXPECT_EQ(PhotoFile::copyDestination(dir / "shots/p.jpg", dir / "link"), std::nullopt);
  EXPECT_EQ(PhotoFile::copyDestination(dir / "link/p.jpg", dir / "shots/"), std::nullopt);
  // The returned path is built on the resolved folder, so the expected one has to be resolved as
  // well, in case the temporary folder is itself reached through a link.
  const fs::path copies = fs::canonical(dir / "copies");
  EXPECT_EQ(PhotoFile::copyDestination(dir / "shots/p.jpg", dir / "copies"), copies / "p.jpg");
  EXPECT_EQ(PhotoFile::copyDestination(dir / "shots/notes", dir / "copies"), copies / "notes-3");
  // The number goes before the last extension, so "a.tar.gz" becomes "a.tar-2.gz"; a name without
  // an extension, as in the line before, gets it at the end.
  EXPECT_EQ(PhotoFile::copyDestination(dir / "shots/a.tar.gz", dir / "copies"), copies / "a.tar-2.gz");
}

TEST(PhotoFileWrite, FailuresLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    // Makes the source in the folder; returns the source and the target.
    std::function<std::pair<fs::path, fs::path>(const fs::path&)> setUp;
    PhotoFileError::Kind kind;
  };
  auto inPlace = [](const char* file, std::function<void(const fs::path&)> make) {
    // The returned function runs after inPlace has ended, so it holds copies of the name and the
    // maker, not references to them.
    return [file, make](const fs::path& folder) {
      make(folder / file);
      return std::pair(folder / file, folder / file);
    };
  };
  auto heic = [](const fs::path& p) {
    testing::makePicture(p.parent_path() / "x.png", 32, 32);
    testing::makeHeic(p.parent_path() / "x.png", p);
    // The intermediate picture is removed, so the folder holds nothing but the source when the
    // snapshot is taken.
    fs::remove(p.parent_path() / "x.png");
  };
  const std::vector<Case> cases{
      {"text named .jpg", inPlace("src.jpg", [](const fs::path& p) { testing::writeText(p, "not a photo"); }),
       PhotoFileError::Kind::unreadable},
      {"missing source",
       [](const fs::path& folder) { return std::pair(folder / "src.jpg", folder / "src.jpg"); },
       PhotoFileError::Kind::unreadable},
      {"GIF named .jpg",
       inPlace("src.jpg",
               [](const fs::path& p) {
                 // The picture is saved under its true extension and then renamed, which leaves
                 // GIF data behind a .jpg name: the refusal has to come from the content.
                 testing::makePicture(p.parent_path() / "x.gif", 8, 8);
                 fs::rename(p.parent_path() / "x.gif", p);
               }),
       PhotoFileError::Kind::unsupported},
      {"plain HEIF",
       inPlace("src.heif",
               [&heic](const fs::path& p) {
                 heic(p);
                 std::string bytes = testing::readText(p);
                 // Bytes 0 to 3 are the size of the first box and 4 to 7 its type, so the major
                 // brand begins at byte 8.
                 bytes.replace(8, 4, "mif1");  // major brand
                 testing::writeText(p, bytes);
               }),
       PhotoFileError::Kind::unsupported},
      {"HEIC with a movie box the editor cannot move safely",
       inPlace("src.heic",
               [&heic](const fs::path& p) {
                 heic(p);
                 // The added box is the smallest possible, a size of 8 and a type with no content,
                 // so its mere presence must be enough to refuse the file.
                 testing::writeText(p, testing::readText(p) + std::string("\0\0\0\x08moov", 8));
               }),
       PhotoFileError::Kind::unsupported},
      {"target folder missing",
       [](const fs::path& folder) {
         testing::makePicture(folder / "src.jpg", 16, 16);
         return std::pair(folder / "src.jpg", folder / "gone/src.jpg");
       },
       PhotoFileError::Kind::writeFailed},
      {"read-only photo, even for root",
       inPlace("src.jpg",
               [](const fs::path& p) {
                 testing::makePicture(p, 16, 16);
                 // Root may open such a file regardless, and replacing a file by renaming depends
                 // on the folder's permissions, so the refusal has to come from looking at the
                 // file's own mode.
                 fs::permissions(p, fs::perms::owner_read | fs::perms::group_read);
               }),
       PhotoFileError::Kind::readOnly},
      {"target is a folder",
       [](const fs::path& folder) {
         testing::makePicture(folder / "src.jpg", 16, 16);
         // Writing a file inside makes target.jpg a folder with content, which a rename cannot
         // replace by a file.
         testing::writeText(folder / "target.jpg/inside", "x");
         return std::pair(folder / "src.jpg", folder / "target.jpg");
       },
       PhotoFileError::Kind::writeFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto [source, target] = c.setUp(dir.path());
    // The snapshot is taken after setUp and before the write, so it includes the case's own files.
    // Comparing later also catches a temporary file left behind or a missing folder that was
    // created.
    const auto before = folderContents(dir.path());
    try {
      PhotoFile::write("Title", "Description", {"one"}, source, target);
      ADD_FAILURE() << "write succeeded";
    } catch (const PhotoFileError& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
      // The error names the source even where the target is to blame: for the folder target.jpg it
      // still says src.jpg.
      EXPECT_EQ(error.fileName(), source.filename().string());
    }
    EXPECT_EQ(folderContents(dir.path()), before);
  }
}

TEST(PhotoFileSameContent, CatchesWhatAWriteMustNotLose) {
  TempDir dir;
  auto copyAndEdit = [&](const fs::path& original, std::function<void(const fs::path&)> edit) {
    // All cases share one name for each extension, which is why the copy must be allowed to
    // overwrite. The edit works on the copy, so the originals serve several cases.
    const fs::path copy = dir / ("edited" + original.extension().string());
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    edit(copy);
    return copy;
  };
  const fs::path jpeg = dir / "p.jpg";
  photoWithHistory(jpeg);
  const fs::path pages = dir / "pages.tif";
  // A height of 90 with pages of 30 gives three pages; the case that loses one writes a height of
  // 60, which gives two.
  testing::makePicture(pages, 40, 90, "[page-height=30]");
  testing::makePicture(dir / "gainmap.jpg", 16, 16);
  const fs::path hdr = dir / "hdr.jpg";
  testing::writeText(
      hdr, testing::withMultiPicture(testing::readText(jpeg), testing::readText(dir / "gainmap.jpg")));

  struct Case {
    const char* name;
    fs::path original;
    std::function<void(const fs::path&)> edit;
    bool same;
  };
  // Each loss comes with a harmless counterpart, so a comparison that answers the same for
  // everything fails. The case with another picture size swaps width and height, which keeps the
  // number of pixels the same.
  const std::vector<Case> cases{
      {"unchanged copy", jpeg, [](const fs::path&) {}, true},
      {"new metadata only", jpeg,
       [](const fs::path& p) {
         testing::editMetadata(p, [](Exiv2::Image& i) { i.xmpData()["Xmp.dc.title"] = "x"; });
       },
       true},
      {"GPS block lost", jpeg,
       [](const fs::path& p) {
         testing::editMetadata(p, [](Exiv2::Image& i) {
           // Erasing returns the next position, so the loop moves on in its body; a step in the
           // loop header would skip an entry after each erase.
           for (auto it = i.exifData().begin(); it != i.exifData().end();)
             it = it->groupName() == "GPSInfo" ? i.exifData().erase(it) : std::next(it);
         });
       },
       false},
      {"Exif block lost", jpeg,
       [](const fs::path& p) { testing::editMetadata(p, [](Exiv2::Image& i) { i.exifData().clear(); }); },
       false},
      {"other picture size", jpeg, [](const fs::path& p) { testing::makePicture(p, 48, 64); }, false},
      {"not an image any more", jpeg, [](const fs::path& p) { testing::writeText(p, "broken"); }, false},
      {"all pages kept", pages, [](const fs::path&) {}, true},
      {"a page lost", pages, [](const fs::path& p) { testing::makePicture(p, 40, 60, "[page-height=30]"); },
       false},
      {"secondary picture kept", hdr, [](const fs::path&) {}, true},
      {"secondary picture moved away from its offset", hdr,
       [&dir](const fs::path& p) {
         std::string bytes = testing::readText(p);
         // The second picture is the last thing in the file, so five bytes put before it shift it
         // by five. Its own bytes are all there, but the index still gives the old place, and that
         // must count as lost.
         bytes.insert(bytes.size() - testing::readText(dir / "gainmap.jpg").size(), "shift");
         testing::writeText(p, bytes);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<image::Source> original = image::Source::open(c.original);
    ASSERT_TRUE(original);
    EXPECT_EQ(PhotoFile::sameContent(*original, copyAndEdit(c.original, c.edit)), c.same);
  }
}

void age(const fs::path& path, std::chrono::seconds by) {
  // Both the access and the modification time are set back by the given span. The call below does
  // not follow links, so a link would itself be aged and not what it points to.
  const std::time_t when = std::time(nullptr) - by.count();
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// What a killed write left goes at the next write into its folder, however young; what a write at
// work holds stays (the lock test itself is fs::sweepStaleTemporaries'), and so do the user's own
// files and folders whose names only look like the writer's.
TEST(PhotoFileStaleTemporaries, TheNextWriteClearsLeftoversOfGoneWritersOnly) {
  TempDir dir;
  const fs::path photo = dir / "photo.jpg";
  testing::makePicture(photo, 16, 16);
  // The two files differ in age alone, one new and one just over an hour old, and both must go:
  // age is no protection for a file whose writer is gone.
  testing::writeText(dir / ".tavimond-0A1B2C3D-young.jpg", "x");
  testing::writeText(dir / ".tavimond-0A1B2C3D-old.jpg", "x");
  age(dir / ".tavimond-0A1B2C3D-old.jpg", std::chrono::seconds(3601));
  testing::writeText(dir / "photo.tavimond-old.jpg", "x");
  testing::writeText(dir / ".tavimond-todo.txt", "x");
  testing::writeText(dir / ".tavimond-12345678-notes/notes.txt", "x");
  testing::writeText(dir / ".tavimond-originals/IMG_1.jpg", "x");
  // The folders are aged after their files are written, because creating a file in a folder renews
  // the folder's modification time.
  for (const char* old : {".tavimond-12345678-notes", ".tavimond-originals"})
    age(dir / old, std::chrono::hours(2));
  ::tavimond::fs::TemporaryFile atWork = ::tavimond::fs::TemporaryFile::beside(dir / "other.jpg");

  PhotoFile::write("Title", "", {}, photo, photo);
  std::map<std::string, std::string> left = folderContents(dir.path());
  // erase returns how many entries it removed, so a 1 shows that the file was there and at the
  // same time takes it out of the comparison below. The temporary file has a generated name, so it
  // cannot be listed there.
  EXPECT_EQ(left.erase(atWork.path().filename().string()), 1u);
  EXPECT_EQ(left.erase("photo.jpg"), 1u);
  EXPECT_EQ(left, (std::map<std::string, std::string>{{".tavimond-12345678-notes", "(folder)"},
                                                      {".tavimond-originals", "(folder)"},
                                                      {".tavimond-todo.txt", "x"},
                                                      {"photo.tavimond-old.jpg", "x"}}));
  // The listing shows a folder as a fixed text, so the files inside the two folders are checked
  // here.
  EXPECT_EQ(testing::readText(dir / ".tavimond-originals/IMG_1.jpg"), "x");
  EXPECT_EQ(testing::readText(dir / ".tavimond-12345678-notes/notes.txt"), "x");
  PhotoFile::removeStaleTemporaries(dir / "missing");  // never fails
}

// The child side of the kill test: writes into the photo over and over until it is killed.
TEST(PhotoFileWriteChild, WriteUntilKilled) {
  // In an ordinary run of the tests the variable is not set, and the endless loop below is
  // skipped.
  const char* photo = std::getenv("TAVIMOND_WRITE_CHILD_PHOTO");
  if (photo == nullptr) GTEST_SKIP() << "runs only as the child of the kill test";
  // The title and the keyword change each time, so every round has something new to write. The
  // loop has no end of its own: the parent stops it with a signal.
  for (int i = 0;; ++i)
    PhotoFile::write("Title " + std::to_string(i), "", {"k" + std::to_string(i)}, photo, photo);
}

TEST(PhotoFileWrite, KilledMidWriteLeavesThePhotoWhole) {
  TempDir dir;
  const fs::path photo = dir / "big.jpg";
  // A large picture at the highest quality makes each write take longer, which gives the parent a
  // better chance to stop one in the middle.
  testing::makePicture(photo, 3000, 2000, "[Q=100]");
  const std::string picture = testing::codedPicture(photo);
  const std::string self = fs::read_symlink("/proc/self/exe");

  bool leftover = false;
  // A signal may arrive when the temporary file has already taken the photo's place, so the
  // attempt is repeated, up to twenty times, until one leaves a file behind. Whatever moment was
  // hit, the photo is checked after each attempt.
  for (int attempt = 0; attempt < 20 && !leftover; ++attempt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child does nothing but set the variable and start the program afresh, limited to the one
    // test. If that start fails, it leaves at once with 127 rather than run on through the
    // parent's test.
    if (child == 0) {
      ::setenv("TAVIMOND_WRITE_CHILD_PHOTO", photo.c_str(), 1);
      ::execl(self.c_str(), self.c_str(), "--gtest_filter=PhotoFileWriteChild.WriteUntilKilled", nullptr);
      ::_exit(127);
    }
    // Kill it the moment a temporary file shows up.
    for (int poll = 0; poll < 20000; ++poll) {
      bool found = false;
      for (const auto& entry : fs::directory_iterator(dir.path()))
        found = found || entry.path().filename().string().starts_with(".tavimond-");
      if (found) break;
      // With 20,000 rounds of at least 100 microseconds each, the parent waits two seconds or more
      // before it sends the signal anyway.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(child, SIGKILL);
    // Waiting makes sure that the child is gone before the photo is examined; until then it could
    // still be changing the folder.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended by itself, because a write threw or the program did not start, has an
    // exit status instead of a signal and stops the test here.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Which title the photo has depends on the moment of the signal, so the check is that it can
    // be read and that its coded picture is the same.
    ASSERT_NO_THROW(PhotoFile::read(photo));
    EXPECT_EQ(testing::codedPicture(photo), picture);
    // A temporary file still there after the child's death shows that the signal fell between its
    // creation and the end of the write, which is the moment the test is looking for.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      leftover = leftover || entry.path().filename().string().starts_with(".tavimond-");
  }
  ASSERT_TRUE(leftover) << "never caught a write in the middle";

  // The writer is gone: a start's sweep clears the leftover at once, and leaves the photo.
  PhotoFile::removeStaleTemporaries(dir.path());
  // One entry is left, the photo: the sweep needs no write to set it off, and it does not wait for
  // the leftover to grow old.
  EXPECT_EQ(folderContents(dir.path()).size(), 1u);
  EXPECT_EQ(testing::codedPicture(photo), picture);
}

}  // namespace
}  // namespace tavimond
