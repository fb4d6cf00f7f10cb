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
