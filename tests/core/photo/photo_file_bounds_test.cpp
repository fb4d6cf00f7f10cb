// Bounds on a photo file as a whole: valid files whose pieces pass a library's own small bounds are
// read, checked and written; files whose pieces add up to more than a file may hold are refused by
// every operation with the right error, and left as they were.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "core/checks/photo_checks.hpp"
#include "core/photo/photo_file.hpp"
#include "support/hostile_photos.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
namespace hostile = testing::hostile;

// Bytes this process has read through system calls so far.
std::uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

std::string xmpPacket(const std::string& title, std::size_t padding) {
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about=''"
         " xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>" +
         title + "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>" +
         std::string(padding, ' ') + "<?xpacket end='w'?>";
}

// A little-endian TIFF block: IFD0 with Make and a private blob of `blob` bytes (as cameras keep
// their print settings), the way a camera JPEG's Exif comes to a PNG converted from it.
std::string exifBlock(const std::string& make, std::size_t blob) {
  const auto u16 = [](std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  const auto u32 = [&](std::string& out, std::uint32_t v) {
    u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(out, static_cast<std::uint16_t>(v >> 16));
  };
  std::string tiff("II*\0\x08\0\0\0", 8);
  const std::uint32_t dataAt = 8 + 2 + 2 * 12 + 4;
  u16(tiff, 2);
  u16(tiff, 0x010F);  // Make, ASCII
  u16(tiff, 2);
  u32(tiff, static_cast<std::uint32_t>(make.size() + 1));
  u32(tiff, dataAt);
  u16(tiff, 0xC4A5);  // PrintIM, UNDEFINED
  u16(tiff, 7);
  u32(tiff, static_cast<std::uint32_t>(blob));
  u32(tiff, dataAt + static_cast<std::uint32_t>(make.size() + 1));
  u32(tiff, 0);
  tiff += make + '\0';
  for (std::size_t i = 0; i < blob; ++i) tiff.push_back(static_cast<char>(i * 7919 % 251));
  return std::string("Exif\0\0", 6) + tiff;
}

// A block as an ImageMagick raw profile: name, length, hexadecimal digits.
std::string rawProfile(const std::string& name, const std::string& bytes) {
  std::string text = "\n" + name + "\n" + std::to_string(bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 36 == 0) text.push_back('\n');
    text.push_back(kDigits[static_cast<unsigned char>(bytes[i]) >> 4]);
    text.push_back(kDigits[static_cast<unsigned char>(bytes[i]) & 0xF]);
  }
  return text + "\n";
}

std::map<std::string, std::string> folderContents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder))
    contents[entry.path().filename().string()] = testing::readText(entry.path());
  return contents;
}

// exiv2 refuses compressed text that inflates past 128 KiB; this program reads up to its own bounds.
// Each file here is small, and exiftool and libvips read it. An XMP packet in a zTXt chunk is replaced
// where it stands by the new iTXt packet; before, the write added the iTXt beside it, and readers
// disagreed on which of the two packets counts (exiftool read the old title).
TEST(PhotoFileBounds, CompressedTextPastTheMetadataLibrarysBoundIsReadCheckedAndWritten) {
  const std::string xmp = xmpPacket("Large packet", 140 * 1024);
  const std::string exif = rawProfile("exif", exifBlock("Maker", 70 * 1000));
  struct Case {
    const char* name;
    std::string chunk;
    std::string title;  // read back before the write
    bool make;          // the Exif block's Make read back
  };
  const Case cases[] = {
      {"XMP in a compressed iTXt",
       hostile::pngChunk("iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + hostile::deflated(xmp)),
       "Large packet", false},
      {"XMP in a zTXt",
       hostile::pngChunk("zTXt", std::string("XML:com.adobe.xmp\0\0", 19) + hostile::deflated(xmp)),
       "Large packet", false},
      {"Exif as a compressed raw profile",
       hostile::pngChunk("zTXt", std::string("Raw profile type exif\0\0", 23) + hostile::deflated(exif)), "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path photo = dir / "p.png";
    testing::makePicture(photo, 16, 16);
    testing::writeText(photo, hostile::pngWith(testing::readText(photo), c.chunk));
    ASSERT_LT(fs::file_size(photo), 16u * 1024);

    const PhotoInfo before = PhotoFile::read(photo);
    EXPECT_EQ(before.title, c.title);
    EXPECT_EQ(before.cameraMake, c.make ? std::optional<std::string>("Maker") : std::nullopt);
    EXPECT_NO_THROW(PhotoChecks::run(photo));

    PhotoFile::write("New title", "", {"one"}, photo, photo);
    const PhotoInfo after = PhotoFile::read(photo);
    EXPECT_EQ(after.title, "New title");
    EXPECT_EQ(after.cameraMake, before.cameraMake);
    // exiv2 itself still cannot read a compressed raw profile of this size; exiftool reads the file.
    EXPECT_EQ(testing::runCommand("exiftool -s3 -XMP-dc:Title -Make '" + photo.string() + "'"),
              c.make ? "New title\nMaker\n" : "New title\n");
  }
}

// Before the bounds on a file as a whole, each shape here passed every bound a library has per chunk
// or per item, and cost (with the picture library opening the file several times) 39 s and 1.9 GB
// (the PNG), 21 s and 765 MB, then a write (the HEIC), 9 to 15 s (the JPEG) to check. Now each is
// damaged metadata, refused before any library is handed it: unreadable to read and check, damaged
// to write, and nothing changes.
TEST(PhotoFileBounds, FilesWhoseMetadataAddsUpPastTheBoundsAreRefusedUnchanged) {
  struct Case {
    const char* name;
    const char* file;
    std::function<std::string(const fs::path&)> make;  // from a healthy picture saved at the path
    const char* detail;
  };
  const std::vector<Case> cases{
      {"PNG with text chunks each under 16 MiB, 45 MiB together", "p.png",
       [](const fs::path& p) {
         return hostile::pngWithInflatingComments(testing::readText(p), 3, std::size_t{15} << 20);
       },
       "metadata comes to more than 33554432 bytes"},
      {"HEIC with 250 Exif items of 32 extents each", "p.heic",
       [](const fs::path& p) {
         const fs::path png = p.parent_path() / "in.png";
         testing::makePicture(png, 64, 64);
         testing::makeHeic(png, p);
         fs::remove(png);
         return hostile::heicWithManyExifItems(testing::readText(p), 250, 32, 16 * 1024);
       },
       "metadata comes to more than 33554432 bytes"},
      {"JPEG whose Exif directory links back to itself 2,500 times", "p.jpg",
       [](const fs::path& p) { return hostile::jpegWithSelfLinkingExif(testing::readText(p), 2500); },
       "link in a loop"},
      {"JPEG whose Exif directory links back to itself once", "p.jpg",
       [](const fs::path& p) { return hostile::jpegWithSelfLinkingExif(testing::readText(p), 1); },
       "link in a loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path photo = dir / c.file;
    if (fs::path(c.file).extension() != ".heic") testing::makePicture(photo, 64, 48);
    testing::writeText(photo, c.make(photo));
    const auto before = folderContents(dir.path());

    try {
      PhotoFile::read(photo);
      ADD_FAILURE() << "read";
    } catch (const PhotoFileError& error) {
      EXPECT_EQ(error.kind(), PhotoFileError::Kind::unreadable);
    }
    try {
      PhotoChecks::run(photo);
      ADD_FAILURE() << "checked";
    } catch (const PhotoFileError& error) {
      EXPECT_EQ(error.kind(), PhotoFileError::Kind::unreadable);
    }
    try {
      PhotoFile::write("Title", "", {"one"}, photo, photo);
      ADD_FAILURE() << "written";
    } catch (const PhotoFileError& error) {
      EXPECT_EQ(error.kind(), PhotoFileError::Kind::damagedMetadata) << error.what();
      EXPECT_NE(error.detail().find(c.detail), std::string::npos) << error.detail();
    }
    EXPECT_EQ(folderContents(dir.path()), before);
  }
}

// A file named as a photo that starts as one and then holds nothing that a JPEG holds (here 3 GiB,
// sparse) is known for what it is from its first segments: no operation reads it whole.
TEST(PhotoFileBounds, ANonPhotoWithAJpegHeaderIsNeverReadWhole) {
  TempDir dir;
  const fs::path photo = dir / "large.jpg";
  const std::string header("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
  testing::writeText(photo, header);
  fs::resize_file(photo, std::uint64_t{3} << 30);

  const std::uint64_t start = bytesRead();
  EXPECT_THROW(PhotoFile::read(photo), PhotoFileError);
  EXPECT_THROW(PhotoChecks::run(photo), PhotoFileError);
  try {
    PhotoFile::write("Title", "", {"one"}, photo, photo);
    ADD_FAILURE() << "written";
  } catch (const PhotoFileError& error) {
    EXPECT_EQ(error.kind(), PhotoFileError::Kind::unreadable);
  }
  EXPECT_LT(bytesRead() - start, std::uint64_t{16} << 20);
  EXPECT_EQ(fs::file_size(photo), std::uint64_t{3} << 30);
  std::string head(header.size(), '\0');
  std::ifstream(photo, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head, header);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tavimond
