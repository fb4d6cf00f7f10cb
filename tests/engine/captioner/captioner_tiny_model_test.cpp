// The engine on the program's own runtime, with the tiny random model of the reference data.
#include "core/text/regex.hpp"
#include "engine/captioner/captioner.hpp"
#include "engine/captioner/vlm_vision_runtime.hpp"
#include "support/photo_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <fstream>

namespace tavimond {
namespace {

std::filesystem::path tinyModel(const std::filesystem::path& into) {
  return testing::copyTinyModel(into / "model");
}

// A 480 x 320 picture, which the captioner shrinks.
std::filesystem::path picture(const std::filesystem::path& into) {
  const auto photo = into / "photo.png";
  testing::makePicture(photo, 480, 320);
  return photo;
}

// Resident memory of this process in bytes.
std::int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(CaptionerTinyModel, PreparedPromptAndACaption) {
  testing::TempDir dir;
  const auto folder = tinyModel(dir.path());
  const auto photo = picture(dir.path());

  auto captioner = Captioner::create(ModelStore(dir / "Models"), vlmVisionRuntime());
  captioner->load(folder, VisionModel::small());
  const std::string prepared = captioner->preparedPrompt(photo, {}, 128);

  const text::Regex header(R"(^tokens: (\d+), image grid \(t x h x w patches\): 1x(\d+)x(\d+)\n)");
  auto m = header.firstMatch(prepared);
  ASSERT_TRUE(m) << prepared.substr(0, 200);
  const long pads = std::stol(m->group(2)) * std::stol(m->group(3)) / 4;
  EXPECT_NE(prepared.find("<|vision_start|><|image_pad|> x " + std::to_string(pads) + "<|vision_end|>"),
            std::string::npos);
  EXPECT_NE(prepared.find("You write metadata for a stock photo agency."), std::string::npos);
  EXPECT_GT(std::stol(m->group(1)), pads);

  // A caption runs to its end; random weights rarely give a usable answer, and then say so.
  Captioner::Sampling sampling;
  sampling.maxTokens = 12;
  captioner->setSampling(sampling);
  try {
    const auto result = captioner->caption(photo, VisionModel::small(), {}, 128);
    EXPECT_FALSE(result.raw.empty());
  } catch (const Captioner::Failure& failure) {
    EXPECT_EQ(failure.kind(), Captioner::Failure::Kind::noAnswer) << failure.what();
  }
}

// The runtime takes no picture whose long side is more than 200 times its short side. The photo is
// named with its own size as it stands upright, not with the size of the picture made for the model
// (which was "image 1024 x 1 has an aspect ratio above 200").
TEST(CaptionerTinyModel, APhotoTooNarrowOrTooWideIsToldInItsOwnSize) {
  testing::TempDir dir;
  const auto folder = tinyModel(dir.path());
  testing::makePicture(dir / "wide.png", 60000, 1);
  testing::makePicture(dir / "narrow.png", 2, 60000);
  // Stored 3000 x 10, shown turned a quarter: 10 x 3000.
  testing::makePicture(dir / "turned.jpg", 3000, 10);
  testing::editMetadata(dir / "turned.jpg", [](Exiv2::Image& image) {
    image.exifData()["Exif.Image.Orientation"] = uint16_t(6);
  });
  const std::pair<std::string, std::string> cases[] = {
      {"wide.png", "Tavimond cannot describe wide.png: at 60000 x 1 pixels it is too wide for the model."},
      {"narrow.png",
       "Tavimond cannot describe narrow.png: at 2 x 60000 pixels it is too narrow for the model."},
      {"turned.jpg",
       "Tavimond cannot describe turned.jpg: at 10 x 3000 pixels it is too narrow for the model."},
  };
  auto captioner = Captioner::create(ModelStore(dir / "Models"), vlmVisionRuntime());
  captioner->load(folder, VisionModel::small());
  for (const auto& [name, sentence] : cases) {
    for (const bool prepareOnly : {false, true}) {
      try {
        if (prepareOnly) {
          captioner->preparedPrompt(dir / name, {}, 1024);
        } else {
          captioner->caption(dir / name, VisionModel::small(), {}, 1024);
        }
        ADD_FAILURE() << name << " was described";
      } catch (const Captioner::Failure& failure) {
        EXPECT_EQ(failure.kind(), Captioner::Failure::Kind::outOfProportion) << name;
        EXPECT_EQ(failure.what(), sentence);
        EXPECT_EQ(failure.text(), name);
      }
    }
  }
}

TEST(CaptionerTinyModel, UnloadGivesTheMemoryBack) {
  testing::TempDir dir;
  const auto folder = tinyModel(dir.path());
  const auto photo = picture(dir.path());
  auto captioner = Captioner::create(ModelStore(dir / "Models"), vlmVisionRuntime());
  Captioner::Sampling sampling;
  sampling.maxTokens = 16;
  captioner->setSampling(sampling);

  // One warm-up round so that the libraries' one-time tables do not count.
  auto round = [&] {
    captioner->load(folder, VisionModel::small());
    for (int i = 0; i < 2; ++i) {
      try {
        captioner->caption(photo, VisionModel::small(), {}, 256);
      } catch (const Captioner::Failure&) {
      }
    }
    captioner->unload();
    ::malloc_trim(0);
  };
  round();
  const std::int64_t before = residentBytes();
  captioner->load(folder, VisionModel::small());
  const std::int64_t loaded = residentBytes();
  round();
  const std::int64_t after = residentBytes();
  // The model (its tokenizer tables alone are tens of megabytes) is there while loaded and gone after.
  EXPECT_GT(loaded - before, 16 << 20) << "before " << before << ", loaded " << loaded;
  EXPECT_LT(after - before, 16 << 20) << "before " << before << ", loaded " << loaded << ", after " << after;
}

}  // namespace
}  // namespace tavimond
