/*
 * Builds small TIFF and PNG images in memory, byte by byte, and checks the limits placed on their
 * structure before other readers get them. The TIFF half turns a list of directories into bytes
 * and asks whether the links between them form a bounded tree. The PNG half assembles files from
 * chunks, then compares the two derived views, one for the metadata reader and one for the picture
 * library, with files assembled the same way. The budget test stands alone and adds charges up to
 * the limit for one file.
 */
#include "core/image/structure_scan.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/image/file_structure.hpp"
#include "core/image/metadata_edit.hpp"
#include "support/hostile_photos.hpp"

namespace tavimond::image::detail {
namespace {

namespace hostile = testing::hostile;

// A little-endian TIFF structure of directories at the given offsets, each with the links given
// (tag, target) and a next link.
struct Directory {
  // Byte offset from the start of the structure. Directories written later overwrite earlier ones
  // where they overlap, so the offsets have to leave room for each one's links.
  std::uint32_t at;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> links;
  std::uint32_t next = 0;
};

// Needs at least one directory, since the header points at the first in the list; the order of the
// others has no effect on the links.
std::string tiff(const std::vector<Directory>& directories) {
  // The explicit length keeps the trailing zero byte: II marks little-endian order and the star,
  // 0x2A, with the zero after it is the number 42.
  std::string out("II*\0", 4);
  const auto u16 = [&](std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
  };
  const auto u32 = [&](std::size_t at, std::uint32_t v) {
    u16(at, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  // The writers index into existing bytes and don't grow the string, so the header needs its full
  // 8 bytes before the offset is stored at 4.
  out.resize(8);
  u32(4, directories.front().at);
  for (const Directory& d : directories) {
    // Two bytes of entry count, twelve for each link, four for the next link. Two links at offset
    // 8 end at 8 + 2 + 24 + 4 = 38, clear of a directory at 40.
    const std::size_t end = d.at + 2 + d.links.size() * 12 + 4;
    // Grows but doesn't shrink, so directories may be listed in any order of offset.
    if (out.size() < end) out.resize(end, '\0');
    u16(d.at, static_cast<std::uint16_t>(d.links.size()));
    for (std::size_t i = 0; i < d.links.size(); ++i) {
      const std::size_t entry = d.at + 2 + i * 12;
      u16(entry, d.links[i].first);
      u16(entry + 2, 4);  // LONG
      // One LONG takes four bytes and so sits in the entry itself; the next field is then the
      // target offset, not a pointer to it.
      u32(entry + 4, 1);
      u32(entry + 8, d.links[i].second);
    }
    u32(d.at + 2 + d.links.size() * 12, d.next);
  }
  return out;
}

TEST(ExifLinks, EachDirectoryOnceAndNoMoreThanTheBound) {
  constexpr std::uint16_t kExif = 0x8769, kGps = 0x8825, kInterop = 0xA005;
  std::vector<Directory> many;
  // A directory without links takes 6 bytes, so these lie end to end at 8, 14, 20 and so on. The
  // loop includes the bound, which makes one directory too many, and the last has no next link:
  // the chain holds no cycle and is refused for its length alone.
  for (std::uint32_t i = 0; i <= kMaxExifDirectories; ++i)
    many.push_back({8 + i * 6, {}, i == kMaxExifDirectories ? 0 : 8 + (i + 1) * 6});
  struct Case {
    const char* name;
    std::string bytes;
    bool fits;
  };
  const Case cases[] = {
      {"a camera's: IFD0 to Exif to interoperability, GPS, IFD1",
       tiff({{8, {{kExif, 40}, {kGps, 80}}, 120}, {40, {{kInterop, 100}}}, {80, {}}, {100, {}}, {120, {}}}),
       true},
      {"a link out of the data ends its branch", tiff({{8, {{kExif, 4000}}}}), true},
      {"no TIFF header", std::string("nothing"), true},
      {"a directory that links to itself", tiff({{8, {{kExif, 8}}}}), false},
      {"two links to one directory", tiff({{8, {{kExif, 40}, {kGps, 40}}}, {40, {}}}), false},
      {"IFD1 whose next is IFD0", tiff({{8, {}, 40}, {40, {}, 8}}), false},
      {"a chain of more directories than the bound", tiff(many), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exifLinksFit(c.bytes), c.fits);
  }
}

TEST(MetadataBudget, TheFileAsAWhole) {
  MetadataBudget budget;
  budget.charge(kMaxMetadataBytesPerFile - 10, "first");
  // Reaching the maximum exactly is still accepted; the single byte after it is what throws.
  budget.charge(10, "second");
  EXPECT_THROW(budget.charge(1, "third"), DamagedFile);
}

// A PNG as the metadata reader is handed it: the picture data left out, compressed text inflated
// (zTXt as tEXt, iTXt uncompressed), every other text and chunk order kept; and as the picture
// library is handed it: without any text.
TEST(PngViews, MetadataWithTextInflatedPictureWithoutText) {
  // Thirteen bytes: width 16, height 16, bit depth 8, then four zeros. The lengths passed to these
  // strings keep the zero bytes, at which a plain literal would end.
  const std::string ihdr = hostile::pngChunk("IHDR", std::string("\0\0\0\x10\0\0\0\x10\x08\0\0\0\0", 13));
  const std::string plain = hostile::pngChunk("tEXt", std::string("Author\0Me", 9));
  const std::string file =
      std::string("\x89PNG\r\n\x1A\n", 8) + ihdr +
      hostile::pngChunk("zTXt", std::string("Comment\0\0", 9) + hostile::deflated("inflated")) + plain +
      hostile::pngChunk("iTXt",
                        std::string("XML:com.adobe.xmp\0\1\0en\0\0", 24) + hostile::deflated("<x/>")) +
      hostile::pngChunk("IDAT", "picture") + hostile::pngChunk("IEND", "");
  // The zTXt loses its compression method byte when it becomes tEXt, and the iTXt flag after the
  // keyword goes from 1 to 0. IDAT is absent, while the order of the rest is unchanged.
  const std::string expected =
      std::string("\x89PNG\r\n\x1A\n", 8) + ihdr +
      hostile::pngChunk("tEXt", std::string("Comment\0inflated", 16)) + plain +
      hostile::pngChunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0en\0\0<x/>", 28)) +
      hostile::pngChunk("IEND", "");
  EXPECT_TRUE(structureFits(file));
  EXPECT_EQ(pngMetadataView(FileWindow::of(file)), expected);
  // The picture library gets the rest: it would inflate the text at every open.
  EXPECT_EQ(pngPictureView(FileWindow::of(file)), std::string("\x89PNG\r\n\x1A\n", 8) + ihdr +
                                                      hostile::pngChunk("IDAT", "picture") +
                                                      hostile::pngChunk("IEND", ""));
}

// Text chunks that each pass every bound on one chunk are bounded together.
TEST(StructureFits, TextChunksCountTogether) {
  const std::string ihdr = hostile::pngChunk("IHDR", std::string("\0\0\0\x10\0\0\0\x10\x08\0\0\0\0", 13));
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + ihdr + hostile::pngChunk("IEND", "");
  EXPECT_TRUE(structureFits(hostile::pngWithInflatingComments(png, 2, std::size_t{15} << 20)));
  // Caught by hand because the detail text is checked too. Returning at all is a failure here,
  // whether the answer is true or false.
  try {
    structureFits(hostile::pngWithInflatingComments(png, 3, std::size_t{15} << 20));
    ADD_FAILURE() << "fits";
  } catch (const DamagedFile& error) {
    EXPECT_NE(error.detail().find("a compressed text chunk"), std::string::npos) << error.detail();
  }
}

}  // namespace
}  // namespace tavimond::image::detail
