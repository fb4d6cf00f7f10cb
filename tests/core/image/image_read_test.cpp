#include "core/image/metadata.hpp"
#include "core/image/properties.hpp"
#include "core/image/thumbnail.hpp"

#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavimond::image {
namespace {

using testing::TempDir;

struct Rgb {
  int r, g, b;
};

Rgb pixel(const Bitmap& bitmap, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap.width) + static_cast<std::size_t>(x)) * 3;
  return {bitmap.rgb[at], bitmap.rgb[at + 1], bitmap.rgb[at + 2]};
}

bool reddish(Rgb c) { return c.r > 150 && c.b < 100; }
bool bluish(Rgb c) { return c.b > 150 && c.r < 100; }

TEST(Thumbnail, OrientationRotateNinetyComesOutUpright) {
  TempDir dir;
  const auto photo = dir / "turned.jpg";
  testing::makePicture(photo, 400, 200);  // stored: red left, blue right
  testing::editMetadata(photo, [](Exiv2::Image& image) { image.exifData()["Exif.Image.Orientation"] = uint16_t{6}; });

  std::optional<Bitmap> thumb = thumbnail(photo, 100);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 50);
  EXPECT_EQ(thumb->height, 100);
  ASSERT_EQ(thumb->rgb.size(), 50u * 100u * 3u);
  // Turned clockwise, the stored left edge becomes the top.
  EXPECT_TRUE(reddish(pixel(*thumb, 25, 10)));
  EXPECT_TRUE(bluish(pixel(*thumb, 25, 90)));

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
    SCOPED_TRACE(name);
    testing::makePicture(dir / name, 120, 80);
    std::optional<Bitmap> small = thumbnail(dir / name, 60);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 60);
    EXPECT_EQ(small->height, 40);
    std::optional<Bitmap> whole = thumbnail(dir / name, 1000);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 120);
    EXPECT_EQ(whole->height, 80);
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
    EXPECT_FALSE(thumbnail(dir / name, 32));
  }
  // Metadata before the picture data reads; the picture itself does not decode.
  EXPECT_FALSE(thumbnail(dir / "cut-in-picture.jpg", 32));
  EXPECT_FALSE(readProperties(dir.path()));
}

}  // namespace
}  // namespace tavimond::image
