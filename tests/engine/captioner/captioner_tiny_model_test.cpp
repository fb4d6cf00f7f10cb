// The engine on the program's own runtime, with the tiny random model of the reference data.
#include "core/text/regex.hpp"
#include "engine/captioner/captioner.hpp"
#include "engine/captioner/vlm_vision_runtime.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tavimond {
namespace {

TEST(CaptionerTinyModel, PreparedPromptAndACaption) {
  testing::TempDir dir;
  const auto golden = testing::sharedDir() / "vlm-golden";
  const auto folder = dir / "model";
  std::filesystem::create_directories(folder);
  for (const auto& file : std::filesystem::directory_iterator(golden / "case-a/model-a")) {
    std::filesystem::copy_file(file.path(), folder / file.path().filename());
  }
  std::filesystem::copy_file(golden / "tokenizer/tokenizer.json", folder / "tokenizer.json");
  const auto photo = golden / "case-a/images/image-b.png";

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

}  // namespace
}  // namespace tavimond
