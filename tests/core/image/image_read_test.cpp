#include "core/image/metadata.hpp"
#include "core/image/properties.hpp"
#include "core/image/source.hpp"
#include "core/image/thumbnail.hpp"

#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <filesystem>

namespace tavimond::image {
namespace {

using testing::TempDir;

struct Rgb {
  int r, g, b;
};

Rgb pixel(const Bitmap& bitmap, int x, int y) {
  const std::size_t at =
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap.width) + static_cast<std::size_t>(x)) *
      3;
  return {bitmap.rgb[at], bitmap.rgb[at + 1], bitmap.rgb[at + 2]};
}

bool reddish(Rgb c) { return c.r > 150 && c.b < 100; }
bool bluish(Rgb c) { return c.b > 150 && c.r < 100; }

// The two ways to a thumbnail keep one contract.
struct Maker {
  const char* name;
  std::optional<Bitmap> (*make)(const std::filesystem::path&, int);
};
const Maker kMakers[] = {{"thumbnail", thumbnail}, {"measuringThumbnail", measuringThumbnail}};

TEST(Thumbnail, OrientationRotateNinetyComesOutUpright) {
  TempDir dir;
  const auto photo = dir / "turned.jpg";
  testing::makePicture(photo, 400, 200);  // stored: red left, blue right
  testing::editMetadata(
      photo, [](Exiv2::Image& image) { image.exifData()["Exif.Image.Orientation"] = uint16_t{6}; });

  for (const Maker& maker : kMakers) {
    SCOPED_TRACE(maker.name);
    std::optional<Bitmap> thumb = maker.make(photo, 100);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 50);
    EXPECT_EQ(thumb->height, 100);
    ASSERT_EQ(thumb->rgb.size(), 50u * 100u * 3u);
    // Turned clockwise, the stored left edge becomes the top.
    EXPECT_TRUE(reddish(pixel(*thumb, 25, 10)));
    EXPECT_TRUE(bluish(pixel(*thumb, 25, 90)));
  }

  // Properties give the stored size, as the file says.
  std::optional<ImageProperties> properties = readProperties(photo);
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->pixelWidth, 400);
  EXPECT_EQ(properties->pixelHeight, 200);
  EXPECT_EQ(properties->type, FileType::jpeg);
}

TEST(Thumbnail, BoundedNeverEnlargedForEveryFormat) {
  TempDir dir;
  for (const char* name : {"p.jpg", "p.png", "p.tif"}) {
    testing::makePicture(dir / name, 120, 80);
    for (const Maker& maker : kMakers) {
      SCOPED_TRACE(std::string(name) + ", " + maker.name);
      std::optional<Bitmap> small = maker.make(dir / name, 60);
      ASSERT_TRUE(small);
      EXPECT_EQ(small->width, 60);
      EXPECT_EQ(small->height, 40);
      std::optional<Bitmap> whole = maker.make(dir / name, 1000);
      ASSERT_TRUE(whole);
      EXPECT_EQ(whole->width, 120);
      EXPECT_EQ(whole->height, 80);
    }
  }
}

// The JPEG decoder scales by 1/2, 1/4 or 1/8; what that leaves too large is resized.
TEST(Thumbnail, MeasuringThumbnailOfAJpegFitsAnySize) {
  TempDir dir;
  testing::makePicture(dir / "even.jpg", 800, 600);
  testing::makePicture(dir / "odd.jpg", 801, 601);
  struct Case {
    const char* name;
    int size, width, height;
  };
  for (auto [name, size, width, height] :
       {Case{"even.jpg", 400, 400, 300}, Case{"even.jpg", 100, 100, 75}, Case{"even.jpg", 300, 300, 225},
        Case{"odd.jpg", 400, 400, 300}, Case{"odd.jpg", 100, 100, 75}, Case{"odd.jpg", 101, 101, 76},
        Case{"odd.jpg", 800, 800, 600}}) {
    SCOPED_TRACE(std::string(name) + " at " + std::to_string(size));
    std::optional<Bitmap> thumb = measuringThumbnail(dir / name, size);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, width);
    EXPECT_EQ(thumb->height, height);
    EXPECT_TRUE(reddish(pixel(*thumb, width / 4, height / 2)));
    EXPECT_TRUE(bluish(pixel(*thumb, width * 3 / 4, height / 2)));
  }
}

// An embedded profile is applied on the way to sRGB. Tagged as linear light, the dark channels
// (30 of 255) come out near 96.
TEST(Thumbnail, EmbeddedProfileIsApplied) {
  TempDir dir;
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE srgbPrimaries = {{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &srgbPrimaries, curves);
  ASSERT_TRUE(cmsSaveProfileToFile(profile, (dir / "linear.icc").c_str()));
  cmsCloseProfile(profile);
  cmsFreeToneCurve(linear);
  testing::makePicture(dir / "linear.jpg", 800, 400, "[profile=" + (dir / "linear.icc").string() + "]");
  for (const Maker& maker : kMakers) {
    SCOPED_TRACE(maker.name);
    std::optional<Bitmap> thumb = maker.make(dir / "linear.jpg", 200);
    ASSERT_TRUE(thumb);
    const Rgb red = pixel(*thumb, 50, 50);
    EXPECT_GT(red.r, 200);
    EXPECT_NEAR(red.g, 96, 12);
    EXPECT_NEAR(red.b, 96, 12);
  }
}

TEST(Thumbnail, Heic) {
  TempDir dir;
  testing::makePicture(dir / "p.png", 128, 96);
  testing::makeHeic(dir / "p.png", dir / "p.heic");
  std::optional<Bitmap> thumb = thumbnail(dir / "p.heic", 64);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 64);
  EXPECT_EQ(thumb->height, 48);
  EXPECT_TRUE(reddish(pixel(*thumb, 5, 24)));
  EXPECT_TRUE(bluish(pixel(*thumb, 58, 24)));
  std::optional<ImageProperties> properties = readProperties(dir / "p.heic");
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->type, FileType::heic);
  EXPECT_EQ(properties->pixelWidth, 128);
}

TEST(Properties, EmbeddedProfileName) {
  TempDir dir;
  testing::makePicture(dir / "tagged.jpg", 16, 16, "[profile=srgb]");
  testing::makePicture(dir / "plain.jpg", 16, 16);
  std::optional<ImageProperties> tagged = readProperties(dir / "tagged.jpg");
  ASSERT_TRUE(tagged);
  ASSERT_TRUE(tagged->profileName);
  EXPECT_NE(tagged->profileName->find("sRGB"), std::string::npos) << *tagged->profileName;
  std::optional<ImageProperties> plain = readProperties(dir / "plain.jpg");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->profileName);
}

// Bad input gives "none" from every reading operation and never crashes (also run under ASan).
TEST(ImageBadInput, NoneForFilesThatAreNotWholeImages) {
  TempDir dir;
  testing::makePicture(dir / "good.jpg", 64, 64);
  testing::editMetadata(dir / "good.jpg", [](Exiv2::Image& image) {
    image.exifData()["Exif.Image.Make"] = "Maker";
    image.xmpData()["Xmp.dc.title"] = "lang=x-default A title long enough to matter";
  });
  const std::string good = testing::readText(dir / "good.jpg");
  testing::writeText(dir / "text.jpg", "this is not a picture\n");
  testing::writeText(dir / "empty.jpg", "");
  testing::writeText(dir / "cut-in-header.jpg", good.substr(0, 200));
  testing::writeText(dir / "cut-in-picture.jpg", good.substr(0, good.size() - 200));
  for (const char* name : {"text.jpg", "empty.jpg", "cut-in-header.jpg", "missing.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(readMetadata(dir / name));
    for (const Maker& maker : kMakers) EXPECT_FALSE(maker.make(dir / name, 32)) << maker.name;
  }
  // Metadata before the picture data reads; the picture itself does not decode.
  for (const Maker& maker : kMakers) EXPECT_FALSE(maker.make(dir / "cut-in-picture.jpg", 32)) << maker.name;
  EXPECT_FALSE(readProperties(dir.path()));
}

// One PNG chunk: its length (as given, which may be a lie), type, data and CRC.
std::string pngChunk(const std::string& type, const std::string& data, std::uint32_t length) {
  std::string chunk;
  auto be32 = [&](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>((value >> shift) & 0xFF));
  };
  be32(length);
  const std::string body = type + data;
  chunk += body;
  be32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  return chunk;
}

// Files of a few kilobytes whose headers claim gigabytes: each is refused before a decoder sets memory
// aside for the claim (the photo fuzz target met the first one), by every reading operation that would
// have to trust it. So are files in formats that are no photos, whatever they are named.
TEST(ImageBadInput, NoneForSmallFilesThatClaimLargePictures) {
  TempDir dir;
  testing::makePicture(dir / "good.png", 16, 12);
  const std::string good = testing::readText(dir / "good.png");
  // An XMP chunk that says it holds 1.8 GB, in a file of 3 KB.
  testing::writeText(dir / "chunk-claim.png",
                     good.substr(0, 33) +
                         pngChunk("iTXt", "XML:com.adobe.xmp" + std::string(3000, '\0'), 1852012846) +
                         good.substr(33));
  // An interlaced 16-bit RGBA picture of 20000 x 10000 (1.6 GB whole) whose data is 3 KB of zeros:
  // the header reads, the picture is not decoded.
  std::string header;
  for (std::uint32_t value : {20000u, 10000u})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((value >> shift) & 0xFF));
  header += std::string{16, 6, 0, 0, 1};
  const std::string zeros(3'000'000, '\0');
  uLongf packed = compressBound(static_cast<uLong>(zeros.size()));
  std::string idat(packed, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(idat.data()), &packed,
                      reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(zeros.size()), 9),
            Z_OK);
  idat.resize(packed);
  testing::writeText(dir / "interlaced-claim.png",
                     std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header, 13) +
                         pngChunk("IDAT", idat, static_cast<std::uint32_t>(idat.size())) +
                         pngChunk("IEND", "", 0));
  // Formats the picture library could read but that are no photos.
  testing::writeText(dir / "matrix.jpg", "3 2\n1 2 3\n4 5 6\n");
  testing::writeText(dir / "portable.png", "P5\n20000 20000\n255\n" + std::string(3000, '\0'));
  testing::writeText(dir / "drawing.png",
                     "<svg xmlns='http://www.w3.org/2000/svg' width='20000' height='20000'><rect width='10' "
                     "height='10'/></svg>");

  for (const char* name : {"chunk-claim.png", "matrix.jpg", "portable.png", "drawing.png"}) {
    SCOPED_TRACE(name);
    EXPECT_LT(std::filesystem::file_size(dir / name), 8u * 1024);
    EXPECT_FALSE(readProperties(dir / name));
    EXPECT_FALSE(readMetadata(dir / name));
    EXPECT_FALSE(Source::open(dir / name));
    for (const Maker& maker : kMakers) EXPECT_FALSE(maker.make(dir / name, 32)) << maker.name;
  }
  EXPECT_LT(std::filesystem::file_size(dir / "interlaced-claim.png"), 8u * 1024);
  const std::optional<ImageProperties> claimed = readProperties(dir / "interlaced-claim.png");
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->pixelWidth, 20000);
  for (const Maker& maker : kMakers) EXPECT_FALSE(maker.make(dir / "interlaced-claim.png", 32)) << maker.name;

  // The bound itself: any file may hold 128 MiB of picture; past that, 1032 bytes of picture a byte.
  EXPECT_TRUE(plausibleForFileSize(4096, 4096, 8, 1));
  EXPECT_FALSE(plausibleForFileSize(4097, 4096, 8, 1000));
  EXPECT_TRUE(plausibleForFileSize(8000, 6000, 3, 139'535));
  EXPECT_FALSE(plausibleForFileSize(8000, 6000, 3, 139'534));
  EXPECT_FALSE(plausibleForFileSize(-1, 10, 3, 100));
}

}  // namespace
}  // namespace tavimond::image
