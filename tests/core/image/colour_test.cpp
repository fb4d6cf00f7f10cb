// Decoded colours against an independent decoder: expected.tsv holds, for sample points of each
// fixture in tests/core/image/colour, the 8-bit sRGB values that Python's imaging library and
// littleCMS give (see make_colour_fixtures.py there): untagged pictures as they are, tagged ones through
// their profile, an untagged JPEG whose Exif says Adobe RGB through Adobe RGB.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/image/thumbnail.hpp"
#include "support/temp_dir.hpp"

namespace tavimond::image {
namespace {

const std::filesystem::path kFolder = std::filesystem::path(TAVIMOND_SOURCE_DIR) / "tests/core/image/colour";

struct Sample {
  int x, y;
  int rgb[3];
};

std::map<std::string, std::vector<Sample>> expectedSamples() {
  std::ifstream in(kFolder / "expected.tsv");
  std::map<std::string, std::vector<Sample>> samples;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string file;
    Sample sample{};
    fields >> file >> sample.x >> sample.y >> sample.rgb[0] >> sample.rgb[1] >> sample.rgb[2];
    samples[file].push_back(sample);
  }
  return samples;
}

TEST(ThumbnailColours, MatchAnIndependentDecodeWithinOneLevel) {
  const auto samples = expectedSamples();
  ASSERT_EQ(samples.size(), 17u);
  for (const auto& [file, points] : samples) {
    for (auto make : {thumbnail, measuringThumbnail}) {
      SCOPED_TRACE(file + (make == thumbnail ? " thumbnail" : " measuringThumbnail"));
      const std::optional<Bitmap> bitmap = make(kFolder / file, 4096);
      ASSERT_TRUE(bitmap);
      int worst = 0;
      for (const Sample& sample : points) {
        const std::size_t at = (static_cast<std::size_t>(sample.y) * static_cast<std::size_t>(bitmap->width) +
                                static_cast<std::size_t>(sample.x)) *
                               3;
        for (int channel = 0; channel < 3; ++channel)
          worst = std::max(worst, std::abs(int(bitmap->rgb[at + static_cast<std::size_t>(channel)]) -
                                           sample.rgb[channel]));
      }
      // An untagged lossless picture within the size limit comes out exactly as stored: what the model
      // and the checks see is the photographer's pixels.
      const bool exact = file.starts_with("untagged.") && !file.ends_with(".jpg") && !file.ends_with(".heic");
      EXPECT_LE(worst, exact ? 0 : 1);
    }
  }
}

// A profile that cannot be read (its signature broken here) leaves the picture as an untagged one,
// never undecodable.
TEST(ThumbnailColours, UnreadableProfileCountsAsUntagged) {
  const std::string original = testing::readText(kFolder / "srgb.jpg");
  std::string broken = original;
  const std::size_t profile = broken.find(std::string_view("ICC_PROFILE\0", 12));
  ASSERT_NE(profile, std::string::npos);
  ASSERT_EQ(broken.substr(profile + 14 + 36, 4), "acsp");
  broken.replace(profile + 14 + 36, 4, "xxxx");
  testing::TempDir dir;
  testing::writeText(dir / "broken.jpg", broken);
  for (auto make : {thumbnail, measuringThumbnail}) {
    const std::optional<Bitmap> decoded = make(dir / "broken.jpg", 4096);
    const std::optional<Bitmap> reference = make(kFolder / "untagged.jpg", 4096);
    ASSERT_TRUE(decoded && reference);
    ASSERT_EQ(decoded->rgb.size(), reference->rgb.size());
    for (std::size_t i = 0; i < decoded->rgb.size(); ++i)
      ASSERT_LE(std::abs(int(decoded->rgb[i]) - int(reference->rgb[i])), 1) << i;
  }
}

}  // namespace
}  // namespace tavimond::image
