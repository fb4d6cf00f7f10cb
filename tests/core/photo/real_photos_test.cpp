// Metadata writes on files made by cameras and other programs (tests/data/real-photos), checked with
// an independent reader: exiftool's full dump before and after each write must differ only in the
// fields written, and the coded and decoded picture must stay as they were.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <thread>

#include "core/base/md5.hpp"
#include "core/image/iptc_edit.hpp"
#include "core/image/thumbnail.hpp"
#include "core/json/json_writer.hpp"
#include "core/photo/heic/heic_file.hpp"
#include "core/photo/photo_file.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

fs::path corpus(const std::string& name) {
  return fs::path(TAVIMOND_SOURCE_DIR) / "tests/data/real-photos" / name;
}

// exiftool's view of a file: "Group:Tag" to value, every group and duplicate tag included.
// Several IPTC blocks (IPTC2, IPTC3, ...) are one block to every reader but exiftool, and are written
// back as one; their datasets count as those of the first.
json::Value exiftoolDump(const fs::path& photo) {
  const json::Value all = json::parse(testing::runCommand("exiftool -j -G1 -a -n '" + photo.string() + "'"));
  json::Value tags = json::Value::object();
  for (const auto& [key, value] : all.at(0).items()) {
    const bool laterIptc =
        key.starts_with("IPTC") && key.size() > 5 && std::isdigit(static_cast<unsigned char>(key[4]));
    if (key != "SourceFile" && !laterIptc) tags[key] = value;
  }
  for (const auto& [key, value] : all.at(0).items()) {
    const bool laterIptc =
        key.starts_with("IPTC") && key.size() > 5 && std::isdigit(static_cast<unsigned char>(key[4]));
    if (laterIptc && !tags.contains("IPTC" + key.substr(key.find(':'))))
      tags["IPTC" + key.substr(key.find(':'))] = value;
  }
  return tags;
}

// Tags a write may change: what it writes (the Exif ImageDescription follows the description), the
// note that names an extended XMP packet, the character set declaration that goes with the IPTC
// text and the digest Photoshop keeps of the IPTC block, the XMP toolkit's name, what the file system says
// about the file, and where a TIFF's or HEIC's data now lies (the data itself is compared as coded and
// decoded pictures). The XMP toolkit also states an old-style rdf:about identifier as xmpMM:InstanceID when
// it writes the packet again.
bool writable(const std::string& key) {
  static const std::set<std::string> tags{
      "Title",       "Description",       "Subject",          "Headline",
      "ObjectName",  "Caption-Abstract",  "Keywords",         "CodedCharacterSet",
      "XMPToolkit",  "CurrentIPTCDigest", "IPTCDigest",       "StripOffsets",
      "TileOffsets", "MediaDataOffset",   "MediaDataSize",    "MPImageStart",
      "About",       "InstanceID",        "ImageDescription", "HasExtendedXMP"};
  const std::size_t colon = key.find(':');
  const std::string group = key.substr(0, colon);
  return tags.contains(key.substr(colon + 1)) || group == "System" || group == "ExifTool" ||
         (group == "File" && key != "File:FileType" && key.find("Image") == std::string::npos);
}

// Every tag outside the written ones has the same value before and after.
void expectSameTags(const json::Value& before, const json::Value& after) {
  for (const auto& [key, value] : before.items()) {
    if (writable(key)) continue;
    EXPECT_TRUE(after.contains(key)) << key << " lost";
    if (after.contains(key)) {
      EXPECT_EQ(after.at(key), value) << key;
    }
  }
  for (const auto& [key, value] : after.items())
    EXPECT_TRUE(writable(key) || before.contains(key)) << key << " added: " << value;
}

std::vector<std::uint8_t> pixels(const fs::path& photo) {
  const std::optional<image::Bitmap> bitmap = image::thumbnail(photo, 100000);
  return bitmap ? bitmap->rgb : std::vector<std::uint8_t>{};
}

std::string codedPicture(const fs::path& photo) {
  if (photo.extension() == ".heic") return {};
  try {
    return testing::codedPicture(photo);
  } catch (const std::exception& error) {
    return std::string("(unreadable) ") + error.what();
  }
}

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

struct CorpusCase {
  const char* file;
  std::optional<PhotoFileError::Kind> refused;  // for a write that sets fields
  bool readable = true;                         // a file cut short reads as unreadable
};

const CorpusCase kCorpus[] = {
    {"exiftool-Canon.jpg", {}},
    {"exiftool-ExifTool.jpg", {}},
    {"exiftool-ExtendedXMP.jpg", {}},
    {"exiftool-FotoStation.jpg", {}},
    {"exiftool-GPS.jpg", {}},
    {"exiftool-IPTC.jpg", {}},
    {"exiftool-MWG.jpg", {}},
    {"exiftool-Nikon.jpg", {}},
    {"exiftool-PhotoMechanic.jpg", {}},
    {"exiftool-XMP.jpg", {}},
    {"exiftool-PNG.png", {}},
    {"exiftool-ExifTool.tif", {}},
    {"exiftool-GeoTiff.tif", {}},
    {"exiv2-smiley1.jpg", {}},
    {"exiv2-iptc-psAPP13-wIPTCmid1-wIPTCempty-wIPTCmid2.jpg", {}},
    {"exiv2-exiv2.dc.dwc.i18n.jpg", {}},
    {"exiv2-1343_exif.png", {}},
    {"exiv2-mini9.tif", {}},
    {"exiv2-Stonehenge.heic", {}},
    {"libheif-colors-no-alpha-thumbnail.heic", {}},
    {"case-xmp-duplicate-property.jpg", PhotoFileError::Kind::damagedMetadata},
    {"case-xmp-damaged.jpg", PhotoFileError::Kind::damagedMetadata},
    {"case-iptc-latin1.jpg", {}},
    {"case-png-exif-rotated.png", {}},
    {"case-png-two-exif.png", {}},
    {"case-exif-damaged.jpg", {}},
    {"case-tiff-truncated.tif", PhotoFileError::Kind::damagedMetadata, false},
    {"case-jpeg-rotated.jpg", {}},
    {"case-heic-rotated.heic", {}},
};

// A title longer than the IPTC Object Name's 64 bytes in two-byte characters, with one that takes
// three code points to draw near the limit.
const std::string kTitle =
    "Zürich Großmünster über der Limmat – Café, Brücke und Türme im Ö\u0301sterreich-Stil";
const std::vector<std::string> kKeywords{"Zürich", "Brücke", "Großmünster"};

TEST(RealPhotos, WritesChangeOnlyTheWrittenFields) {
  for (const CorpusCase& c : kCorpus) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const fs::path photo = dir / c.file;
    fs::copy_file(corpus(c.file), photo);
    const std::string original = testing::readText(photo);
    const json::Value before = exiftoolDump(photo);
    const std::string picture = codedPicture(photo);
    const std::vector<std::uint8_t> decoded = pixels(photo);

    // Reading agrees with exiftool: the stored pixel size (orientation not applied, in every format)
    // and the XMP keywords, also from a packet the XMP toolkit refuses.
    if (!c.readable) {
      EXPECT_THROW(PhotoFile::read(photo), PhotoFileError);
    } else if (before.contains("Composite:ImageSize")) {
      const PhotoInfo info = PhotoFile::read(photo);
      EXPECT_EQ(std::to_string(info.pixelWidth) + " " + std::to_string(info.pixelHeight),
                before.at("Composite:ImageSize").get<std::string>());
      if (before.contains("XMP-dc:Subject")) {
        json::Value subject = before.at("XMP-dc:Subject");
        if (!subject.is_array()) subject = json::Value::array({subject});
        std::vector<std::string> expected;
        for (const json::Value& item : subject)
          expected.push_back(item.is_string() ? item.get<std::string>() : item.dump());
        EXPECT_EQ(info.keywords, expected);
      }
    }

    // An empty write changes nothing at all, whatever the file holds.
    PhotoFile::write("", "", {}, photo, photo);
    EXPECT_EQ(testing::readText(photo), original);

    if (c.refused) {
      try {
        PhotoFile::write(kTitle, "A description", kKeywords, photo, photo);
        ADD_FAILURE() << "write succeeded";
      } catch (const PhotoFileError& error) {
        EXPECT_EQ(error.kind(), *c.refused) << error.what();
      }
      EXPECT_EQ(testing::readText(photo), original);
      EXPECT_EQ(entries(dir.path()), 1u);
      continue;
    }

    PhotoFile::write(kTitle, "A description", kKeywords, photo, photo);
    const json::Value first = exiftoolDump(photo);
    expectSameTags(before, first);
    const PhotoInfo info = PhotoFile::read(photo);
    EXPECT_EQ(info.title, kTitle);
    EXPECT_EQ(info.keywords, kKeywords);
    if (first.contains("IPTC:ObjectName")) {
      const std::string cut = first.at("IPTC:ObjectName").get<std::string>();
      EXPECT_LE(cut.size(), 64u);
      EXPECT_TRUE(kTitle.starts_with(cut) && !cut.empty()) << cut;
      EXPECT_EQ(first.value("IPTC:CodedCharacterSet", ""), "\x1B%G");
    }

    // A second write over the first.
    PhotoFile::write("Second title", "", {"one", "two"}, photo, photo);
    const json::Value second = exiftoolDump(photo);
    expectSameTags(first, second);
    EXPECT_EQ(PhotoFile::read(photo).description, "A description");

    EXPECT_EQ(codedPicture(photo), picture);
    EXPECT_EQ(pixels(photo), decoded);
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

// The file's only XMP describes its thumbnail: the primary image gets a packet of its own, and the
// thumbnail's stays as it was.
TEST(RealPhotos, HeicXmpOfAnotherImageStaysWithIt) {
  TempDir dir;
  const fs::path photo = dir / "photo.heic";
  fs::copy_file(corpus("case-heic-xmp-of-thumbnail.heic"), photo);
  const heic::HeicFile before = heic::parseHeic(testing::readText(photo));
  ASSERT_FALSE(heic::findXmpItem(before));
  EXPECT_EQ(PhotoFile::read(photo).title, "");

  PhotoFile::write("Primary title", "", {"primary"}, photo, photo);
  const heic::HeicFile after = heic::parseHeic(testing::readText(photo));
  const std::optional<std::uint32_t> xmp = heic::findXmpItem(after);
  ASSERT_TRUE(xmp);
  EXPECT_EQ(PhotoFile::read(photo).title, "Primary title");
  EXPECT_EQ(PhotoFile::read(photo).keywords, std::vector<std::string>{"primary"});
  for (const heic::ItemLocation& item : before.locations.items)
    EXPECT_EQ(heic::itemPayload(after, item.itemId), heic::itemPayload(before, item.itemId)) << item.itemId;
}

TEST(RealPhotos, WritingThroughALinkChangesThePhotoAndKeepsTheLink) {
  TempDir dir;
  fs::create_directory(dir / "originals");
  const fs::path photo = dir / "originals/photo.jpg";
  fs::copy_file(corpus("exiftool-GPS.jpg"), photo);
  fs::create_symlink("originals/photo.jpg", dir / "link.jpg");

  PhotoFile::write("Through the link", "", {}, dir / "link.jpg", dir / "link.jpg");
  EXPECT_TRUE(fs::is_symlink(dir / "link.jpg"));
  EXPECT_EQ(fs::read_symlink(dir / "link.jpg"), "originals/photo.jpg");
  EXPECT_EQ(PhotoFile::read(photo).title, "Through the link");
  EXPECT_EQ(entries(dir.path()), 2u);
  EXPECT_EQ(entries(dir / "originals"), 1u);
}

// IPTC text in a declared legacy set is converted with every other dataset; a set that cannot be read
// leaves the block alone (the XMP is still written).
TEST(RealPhotos, LegacyIptcIsConvertedAsAWhole) {
  struct Case {
    const char* declaration;
    bool converted;
  };
  for (const Case& c : {Case{"\x1B.A", true}, Case{"\x1B-A", true}, Case{"\x1B$B", false}}) {
    SCOPED_TRACE(c.converted);
    TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    fs::copy_file(corpus("exiv2-smiley1.jpg"), photo);
    testing::editMetadata(photo, [&](Exiv2::Image& image) {
      image.iptcData()["Iptc.Envelope.CharacterSet"] = c.declaration;
      image.iptcData()["Iptc.Application2.City"] = "Z\xFCrich";
    });
    const std::string iptcBefore = testing::runCommand("exiv2 -q -pi '" + photo.string() + "'");

    PhotoFile::write("Title", "", {"k"}, photo, photo);
    const json::Value after = exiftoolDump(photo);
    EXPECT_EQ(after.at("XMP-dc:Title"), "Title");
    if (c.converted) {
      EXPECT_EQ(after.at("IPTC:City"), "Zürich");
      EXPECT_EQ(after.at("IPTC:By-line"), "Its me");
      EXPECT_EQ(after.at("IPTC:ObjectName"), "Title");
      EXPECT_EQ(after.at("IPTC:CodedCharacterSet"), "\x1B%G");
    } else {
      EXPECT_EQ(testing::runCommand("exiv2 -q -pi '" + photo.string() + "'"), iptcBefore);
    }
  }
}

// The APPn segments of a JPEG before its picture: marker and payload.
std::vector<std::pair<unsigned char, std::string>> appSegments(const std::string& jpeg) {
  std::vector<std::pair<unsigned char, std::string>> segments;
  for (std::size_t at = 2; at + 4 <= jpeg.size();) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    if (marker == 0xDA) break;
    const std::size_t length = (std::size_t{static_cast<unsigned char>(jpeg[at + 2])} << 8) |
                               static_cast<unsigned char>(jpeg[at + 3]);
    if (marker >= 0xE0 && marker <= 0xEF) segments.emplace_back(marker, jpeg.substr(at + 4, length - 2));
    at += 2 + length;
  }
  return segments;
}

constexpr std::string_view kExtendedSignature{"http://ns.adobe.com/xmp/extension/\0", 35};

// The extended XMP segments are those of one packet, as the standard packet names it: one GUID, the
// MD5 of the joined portions, and no segment of an older packet left. Returns the joined packet.
std::string expectConsistentExtendedXmp(const fs::path& photo) {
  const json::Value tags = exiftoolDump(photo);
  const std::string guid = tags.value("XMP-xmpNote:HasExtendedXMP", "");
  std::string joined;
  for (const auto& [marker, payload] : appSegments(testing::readText(photo))) {
    if (marker != 0xE1) continue;
    if (payload.starts_with("http://ns.adobe.com/xap/1.0/")) {
      EXPECT_LE(payload.size(), 65533u);
    }
    if (!payload.starts_with(kExtendedSignature)) continue;
    EXPECT_EQ(payload.substr(35, 32), guid);
    const auto offset = (std::uint32_t{static_cast<unsigned char>(payload[71])} << 24) |
                        (std::uint32_t{static_cast<unsigned char>(payload[72])} << 16) |
                        (std::uint32_t{static_cast<unsigned char>(payload[73])} << 8) |
                        std::uint32_t{static_cast<unsigned char>(payload[74])};
    EXPECT_EQ(offset, joined.size());
    joined += payload.substr(75);
  }
  if (!guid.empty()) {
    std::string hex;
    for (unsigned char byte : md5Of(joined)) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 0xF];
    }
    EXPECT_EQ(hex, guid);
  }
  return joined;
}

// XMP larger than one segment, as editors' history lists make it: exiftool lays a 200 KB property
// out in extended segments, with a stale segment of an older packet beside them; a title write keeps
// the property whole, rewrites the extended packet under the GUID of its new content, and drops the
// stale segment. A description of 200 KB of our own goes out the same way and reads back whole, with
// exiftool and with PhotoFile::read.
TEST(RealPhotos, XmpLargerThanOneSegmentIsKeptWhole) {
  TempDir dir;
  const fs::path photo = dir / "history.jpg";
  fs::copy_file(corpus("exiftool-GPS.jpg"), photo);
  std::string history;
  for (int i = 0; history.size() < 200 * 1024; ++i) history += "Saved as step " + std::to_string(i) + "; ";
  testing::writeText(dir / "history.txt", history);
  testing::runCommand("exiftool -q -overwrite_original '-XMP-photoshop:Instructions<=" +
                      (dir / "history.txt").string() + "' '" + photo.string() + "'");
  std::string bytes = testing::readText(photo);
  const std::string stale =
      std::string(kExtendedSignature) + std::string(32, 'A') + std::string("\0\0\0\5\0\0\0\0", 8) + "stale";
  bytes.insert(
      2, std::string("\xFF\xE1") + char((stale.size() + 2) >> 8) + char((stale.size() + 2) & 0xFF) + stale);
  testing::writeText(photo, bytes);
  ASSERT_EQ(exiftoolDump(photo).at("XMP-photoshop:Instructions"), history);

  PhotoFile::write("Harbour at dawn", "", {"harbour"}, photo, photo);
  const json::Value after = exiftoolDump(photo);
  EXPECT_EQ(after.at("XMP-photoshop:Instructions"), history);
  EXPECT_EQ(after.at("XMP-dc:Title"), "Harbour at dawn");
  expectConsistentExtendedXmp(photo);
  EXPECT_EQ(testing::readText(photo).find(std::string(32, 'A')), std::string::npos);
  EXPECT_EQ(PhotoFile::read(photo).title, "Harbour at dawn");

  PhotoFile::write("", history, {}, photo, photo);
  const json::Value described = exiftoolDump(photo);
  EXPECT_EQ(described.at("XMP-dc:Description"), history);
  EXPECT_EQ(described.at("XMP-photoshop:Instructions"), history);
  EXPECT_EQ(described.at("XMP-dc:Title"), "Harbour at dawn");
  EXPECT_NE(expectConsistentExtendedXmp(photo).find("dc:description"), std::string::npos);
  EXPECT_EQ(PhotoFile::read(photo).description, history);
}

// An extended packet with a portion missing cannot be kept whole: the write is refused and the file
// stays as it was; reading gives what the standard packet holds.
TEST(RealPhotos, IncompleteExtendedXmpIsRefusedAsDamage) {
  TempDir dir;
  const fs::path photo = dir / "cut.jpg";
  fs::copy_file(corpus("exiftool-ExtendedXMP.jpg"), photo);
  std::string bytes = testing::readText(photo);
  const std::size_t second =
      bytes.find(std::string(kExtendedSignature), bytes.find(std::string(kExtendedSignature)) + 1);
  ASSERT_NE(second, std::string::npos);
  const std::size_t start = second - 4;
  const std::size_t length = (std::size_t{static_cast<unsigned char>(bytes[start + 2])} << 8) |
                             static_cast<unsigned char>(bytes[start + 3]);
  bytes.erase(start, 2 + length);
  testing::writeText(photo, bytes);

  EXPECT_EQ(PhotoFile::read(photo).title, "");
  try {
    PhotoFile::write("Title", "", {}, photo, photo);
    ADD_FAILURE() << "write succeeded";
  } catch (const PhotoFileError& error) {
    EXPECT_EQ(error.kind(), PhotoFileError::Kind::damagedMetadata) << error.what();
  }
  EXPECT_EQ(testing::readText(photo), bytes);
}

// Writes may run side by side: eight threads, each writing its own copy of a real photo of every
// writable type a hundred times, with no failure and every write read back as written.
TEST(RealPhotos, ConcurrentWritesAllSucceed) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 100;
  const char* const kFiles[] = {"exiftool-XMP.jpg", "exiv2-Stonehenge.heic", "exiftool-PNG.png",
                                "exiftool-ExifTool.tif"};
  TempDir dir;
  std::vector<fs::path> photos;
  for (int t = 0; t < kThreads; ++t) {
    const char* file = kFiles[t % std::size(kFiles)];
    photos.push_back(dir / (std::to_string(t) + "-" + file));
    fs::copy_file(corpus(file), photos.back());
  }
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites && failures[t].empty(); ++i) {
        const std::string title = "Title " + std::to_string(i);
        const std::vector<std::string> keywords{"thread " + std::to_string(t), "write " + std::to_string(i)};
        try {
          PhotoFile::write(title, "Description", keywords, photos[t], photos[t]);
          const PhotoInfo info = PhotoFile::read(photos[t]);
          if (info.title != title || info.keywords != keywords) failures[t] = "read back " + info.title;
        } catch (const Error& error) {
          failures[t] = std::string(error.what()) + " (" + error.detail() + ")";
        }
        if (!failures[t].empty())
          failures[t] = photos[t].filename().string() + ", write " + std::to_string(i) + ": " + failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(entries(dir.path()), static_cast<std::size_t>(kThreads));
}

TEST(IptcLengths, CutAtACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string cut;
  };
  const Case cases[] = {
      {"short", 64, "short"},
      {std::string(63, 'a') + "ü", 64, std::string(63, 'a')},         // a two-byte letter across the limit
      {std::string(62, 'a') + "O\u0301x", 64, std::string(62, 'a')},  // a letter with its accent stays whole
      {"\u00FC", 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(image::detail::cutAtCharacter(c.text, c.limit), c.cut) << c.text;
}

}  // namespace
}  // namespace tavimond
