/*
 * Loads model configurations from folders and compares the parsed fields with a table of known
 * values, then breaks a good config.json in memory and expects parsing to throw. The first test
 * goes through ModelConfig::load, the second through ModelConfig::parse, starting from the tiny
 * model's file. That file's sizes (128 hidden, 3 layers, 4 query heads) are what the broken values
 * are measured against.
 */
#include "vlm/model/model_config.hpp"

#include "vlm/support/golden_case.hpp"

#include <gtest/gtest.h>

namespace tavimond::vlm {
namespace {

TEST(ModelConfig, ReadsTheShippedFolders) {
  struct Case {
    std::filesystem::path folder;
    // The head size need not be hidden / queryHeads: in the last row 2560 / 32 is 80, yet the
    // sections 24 + 20 + 20 = 64 are half of 128.
    std::int64_t hidden, layers, queryHeads, kvHeads, intermediate;
    std::array<std::int64_t, 3> section;
  };
  const auto files = tavimond::testing::testDataDir() / "model-files";
  const std::vector<Case> cases{
      {testing::goldenModel(), 128, 3, 4, 2, 256, {6, 5, 5}},
      {files / "Qwen3-VL-2B-Instruct-4bit", 2048, 28, 16, 8, 6144, {24, 20, 20}},
      {files / "Qwen3-VL-4B-Instruct-4bit", 2560, 36, 32, 8, 9728, {24, 20, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const ModelConfig config = ModelConfig::load(c.folder);
    EXPECT_EQ(config.text.hidden, c.hidden);
    EXPECT_EQ(config.text.layers, c.layers);
    EXPECT_EQ(config.text.queryHeads, c.queryHeads);
    EXPECT_EQ(config.text.kvHeads, c.kvHeads);
    EXPECT_EQ(config.text.intermediate, c.intermediate);
    EXPECT_EQ(config.text.vocab, 151936);
    EXPECT_EQ(config.text.ropeTheta, 5e6);
    EXPECT_EQ(config.text.mropeSection, c.section);
    EXPECT_TRUE(config.text.mropeInterleaved);
    EXPECT_EQ(config.imageTokenId, 151655);
    EXPECT_EQ(config.deepstackVisualIndexes.size(), 3u);
    EXPECT_EQ(config.eosTokenIds, std::vector<TokenId>{151645});
  }
}

TEST(ModelConfig, RejectsModelsItCannotRun) {
  const auto base =
      nlohmann::json::parse(tavimond::testing::readText(testing::goldenModel() / "config.json"));
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*edit)(nlohmann::json&);
  };
  const std::vector<Case> cases{
      {"missing hidden size", [](nlohmann::json& j) { j["text_config"].erase("hidden_size"); }},
      {"negative layers", [](nlohmann::json& j) { j["text_config"]["num_hidden_layers"] = -3; }},
      {"heads not grouped", [](nlohmann::json& j) { j["text_config"]["num_key_value_heads"] = 3; }},
      {"sections not head_dim / 2",
       [](nlohmann::json& j) {
         j["text_config"]["rope_scaling"]["mrope_section"] = {6, 5, 6};
       }},
      {"sections too wide to interleave",
       [](nlohmann::json& j) {
         // 2 + 7 + 7 is still 16, so the sum is right and only the uneven split can cause the
         // rejection.
         j["text_config"]["rope_scaling"]["mrope_section"] = {2, 7, 7};
       }},
      {"no rope theta", [](nlohmann::json& j) { j["text_config"].erase("rope_theta"); }},
      {"text settings not an object", [](nlohmann::json& j) { j["text_config"] = 5; }},
      {"more DeepStack layers than decoder layers",
       [](nlohmann::json& j) {
         j["vision_config"]["deepstack_visual_indexes"] = {0, 1, 2, 3};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy per case; otherwise an earlier edit could cause the throw and hide a missing
    // check.
    auto json = base;
    c.edit(json);
    EXPECT_THROW(ModelConfig::parse(json), ModelConfigError);
  }
  // The newer spelling of the rotary settings is read the same way.
  auto renamed = base;
  renamed["text_config"]["rope_parameters"] = renamed["text_config"]["rope_scaling"];
  renamed["text_config"].erase("rope_scaling");
  EXPECT_EQ(ModelConfig::parse(renamed).text.mropeSection, (std::array<std::int64_t, 3>{6, 5, 5}));
}

}  // namespace
}  // namespace tavimond::vlm
