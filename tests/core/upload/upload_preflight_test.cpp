/*
 * Checks the verdict on a photo before it is sent. facts() reads the byte count and pixel size
 * from disk, and refusal() weighs them with the file name against an agency's row, giving a
 * sentence or nothing. The first test runs both steps on real files; the second feeds made-up
 * facts to refusal() to fix limits and the order of the rules.
 */
#include "core/upload/upload_preflight.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tavimond {
namespace {

using testing::TempDir;

const UploadAgency& row(UploadAgencyID id) { return UploadAgency::named(id); }

// Real files: the facts come from the file system and the picture's header.
TEST(UploadPreflight, RefusalsOnRealFiles) {
  TempDir dir;
  // Exactly 6,000,000 pixels: a minimum is inclusive.
  testing::makePicture(dir / "six.jpg", 3000, 2000);
  // 2999 x 2000 is 5.998 megapixels: refused, though the message rounds it to 6.0. That it gets as
  // far as the pixel rule shows that "JPG" matches "jpg".
  testing::makePicture(dir / "under.JPG", 2999, 2000);
  testing::makePicture(dir / "seventy.jpg", 10000, 7000);
  // 70.01 megapixels, just over the limit, but shown as 70.0.
  testing::makePicture(dir / "over.jpg", 10000, 7001);
  testing::makePicture(dir / "p.png", 2000, 1000);
  testing::makePicture(dir / "t.tif", 2000, 2000);
  testing::writeText(dir / "broken.jpg", "not a picture");
  testing::makePicture(dir / "big.jpg", 3000, 2000);
  // Lengthens the file with zero bytes to 31.2 MB; the picture's header stays at the front, so the
  // pixel size can still be read.
  ASSERT_EQ(::truncate((dir / "big.jpg").c_str(), 31'200'000), 0);

  struct Row {
    const char* file;
    UploadAgencyID agency;
    std::optional<std::string> refusal;
  };
  using enum UploadAgencyID;
  // The extension is judged first: missing.png gets the PNG sentence, missing.jpg the unreadable
  // one. p.png, at 2 megapixels, is also too small for Alamy, yet only its type is named.
  const std::vector<Row> rows{
      {"six.jpg", alamy, std::nullopt},
      {"under.JPG", alamy, "Alamy needs at least 6 megapixels; this photo is 6.0."},
      {"seventy.jpg", dreamstime, std::nullopt},
      {"over.jpg", dreamstime, "Dreamstime takes at most 70 megapixels; this photo is 70.0."},
      {"p.png", alamy, "Alamy takes JPEG, JPG files here, not PNG."},
      {"p.png", pond5, std::nullopt},
      {"t.tif", shutterstock, std::nullopt},
      {"t.tif", depositphotos, "Depositphotos takes JPEG, JPG files here, not TIF."},
      {"missing.jpg", alamy, "Tavimond cannot read this file."},
      {"missing.png", alamy, "Alamy takes JPEG, JPG files here, not PNG."},
      {"broken.jpg", alamy,
       "Tavimond could not read this photo's size, so it cannot tell whether Alamy would "
       "accept it."},
      {"big.jpg", rf123, "123RF allows files up to 30 MB; this one is 31.2 MB."},
  };
  for (const Row& r : rows) {
    const auto facts = UploadPreflight::facts(dir / r.file);
    EXPECT_EQ(UploadPreflight::refusal(r.file, facts, row(r.agency)), r.refusal) << r.file;
  }
  EXPECT_EQ(UploadPreflight::facts(dir / "six.jpg"),
            (FileFacts{static_cast<std::int64_t>(std::filesystem::file_size(dir / "six.jpg")), 3000, 2000}));
  // An unreadable picture still has facts, its 13 bytes with a pixel size of 0; only a missing
  // file has none.
  EXPECT_EQ(UploadPreflight::facts(dir / "broken.jpg"), (FileFacts{13, 0, 0}));
  EXPECT_FALSE(UploadPreflight::facts(dir / "missing.jpg"));
}

TEST(UploadPreflight, OrderOfRulesAndNames) {
  const FileFacts fine{1000, 6000, 4000};
  EXPECT_EQ(fine.megapixels(), 24.0);
  EXPECT_EQ((FileFacts{1, 0, 4000}.megapixels()), 0.0);
  EXPECT_EQ(UploadPreflight::refusal("photo", fine, row(UploadAgencyID::shutterstock)),
            "Shutterstock takes JPEG, JPG, TIF, TIFF files here, not files without an extension.");
  EXPECT_EQ(UploadPreflight::refusal("a\tb.jpg", fine, row(UploadAgencyID::alamy)),
            "The file name has a control character.");
  // Breaks two rules at once; the extension is reported before the control character.
  EXPECT_EQ(UploadPreflight::refusal("a\tb.png", fine, row(UploadAgencyID::alamy)),
            "Alamy takes JPEG, JPG files here, not PNG.");
  // Bytes before megapixels, also without a pixel size.
  EXPECT_EQ(UploadPreflight::refusal("a.jpg", FileFacts{50'000'001, 0, 0}, row(UploadAgencyID::shutterstock)),
            "Shutterstock allows files up to 50 MB; this one is 50.0 MB.");
  // Exactly at the limit passes; the one extra byte above was refused, although it too prints as
  // 50.0 MB.
  EXPECT_EQ(
      UploadPreflight::refusal("a.jpg", FileFacts{50'000'000, 3000, 2000}, row(UploadAgencyID::shutterstock)),
      std::nullopt);
  EXPECT_EQ(UploadPreflight::refusal("a.jpg", FileFacts{1, 1000, 1000}, row(UploadAgencyID::depositphotos)),
            "Depositphotos needs at least 3.4 megapixels; this photo is 1.0.");
  // Without a minimum, a missing pixel size refuses nothing.
  UploadAgency noMinimum = row(UploadAgencyID::pond5);
  // Changes a copy, so the shared table keeps its minimum. The maximum of 170 stays set and does
  // not refuse a size of 0 either.
  noMinimum.minMegapixels.reset();
  EXPECT_EQ(UploadPreflight::refusal("a.jpg", FileFacts{1, 0, 0}, noMinimum), std::nullopt);
}

}  // namespace
}  // namespace tavimond
