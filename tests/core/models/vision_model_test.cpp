/*
 * Pins down the model catalog: the totals, the file lists, the lookup by id and the choice by
 * memory size. The tests compare the two entries, standard and small, with fixed numbers and with
 * each other, and one test runs ModelStore::verify over real files from the test data to tie the
 * listed sizes and digests to actual content. A deliberate change to the catalog therefore needs
 * matching changes to the numbers here.
 */
#include "core/models/vision_model.hpp"
#include "core/models/model_store.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace tavimond {
namespace {

// Upper-case digits are refused, which matters because the store compares an installed marker with
// the revision case by case.
bool isLowerHex(const std::string& text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

TEST(VisionModel, CatalogSizesAddUpAndDigestsAreWellFormed) {
  EXPECT_EQ(VisionModel::standard().totalBytes(), 3109729929);
  EXPECT_EQ(VisionModel::small().totalBytes(), 1798021605);
  // The summary names the size as the download button and the progress do.
  EXPECT_EQ(VisionModel::standard().summary, "Better descriptions and keywords. About 3.11 GB.");
  // The summaries use decimal gigabytes rounded to two places: 1798021605 bytes is 1.80 and is
  // written without the final zero, and 3109729929 bytes is 3.11.
  EXPECT_EQ(VisionModel::small().summary,
            "Faster and lighter, for computers with 8 GB of memory. About 1.8 GB.");
  const auto& standard = VisionModel::standard().files;
  const auto& small = VisionModel::small().files;
  // The loops below index both lists up to 13, so a wrong count has to end the test here.
  ASSERT_EQ(standard.size(), 14u);
  ASSERT_EQ(small.size(), 14u);
  std::int64_t shared = 0;
  // Entries are paired by position, so both lists must keep the same order: ten files that are
  // identical in both models, then four that share a path but differ in content.
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(standard[i], small[i]);
    shared += standard[i].size;
  }
  EXPECT_EQ(shared, 15890498);
  for (std::size_t i = 10; i < 14; ++i) {
    EXPECT_EQ(standard[i].path, small[i].path);
    EXPECT_NE(standard[i].sha256, small[i].sha256);
  }
  EXPECT_EQ(standard.back().path, "model.safetensors");
  for (const VisionModel& model : VisionModel::all()) {
    EXPECT_TRUE(isLowerHex(model.revision, 40)) << model.id;
    for (const auto& file : model.files) EXPECT_TRUE(isLowerHex(file.sha256, 64)) << file.path;
  }
}

TEST(VisionModel, DigestsMatchTheRealSmallFiles) {
  const std::vector<std::pair<const VisionModel*, const char*>> folders = {
      {&VisionModel::standard(), "Qwen3-VL-4B-Instruct-4bit"},
      {&VisionModel::small(), "Qwen3-VL-2B-Instruct-4bit"}};
  int checked = 0;
  for (const auto& [model, name] : folders) {
    const auto folder = testing::testDataDir() / "model-files" / name;
    // Without this check a missing folder would look like a folder in which every file is left
    // out.
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    for (const auto& file : model->files) {
      // Catalog files that are not in the test data are skipped, and the count at the end keeps
      // such skips from going unnoticed: of 28 entries, 19 must have been compared.
      if (!std::filesystem::exists(folder / file.path)) continue;
      EXPECT_TRUE(ModelStore::verify(folder / file.path, file)) << name << "/" << file.path;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 19);  // the real files small enough to keep beside the repository
}

TEST(VisionModel, NamedAndRecommended) {
  EXPECT_EQ(VisionModel::all(), (std::vector<VisionModel>{VisionModel::standard(), VisionModel::small()}));
  EXPECT_EQ(VisionModel::named("qwen3-vl-2b-instruct-4bit"), VisionModel::small());
  EXPECT_EQ(VisionModel::named("qwen3-vl-4b-instruct-4bit"), VisionModel::standard());
  // Ids match exactly, including case, and anything else gives an empty result instead of a
  // default model.
  for (const char* unknown : {"QWEN3-VL-2B-INSTRUCT-4BIT", "", "standard"})
    EXPECT_FALSE(VisionModel::named(unknown));
  EXPECT_EQ(VisionModel::standard().folderName(), "qwen3-vl-4b-instruct-4bit");

  // The limit is 16 decimal gigabytes and is inclusive: exactly 16000000000 bytes gets the
  // standard model and one byte less gets the small one. 16 GiB, 17179869184 bytes, lies above it,
  // and zero falls to the small model.
  const std::vector<std::pair<std::uint64_t, const VisionModel*>> memory = {
      {16000000000ULL, &VisionModel::standard()},
      {15999999999ULL, &VisionModel::small()},
      {17179869184ULL, &VisionModel::standard()},
      {0, &VisionModel::small()},
      {UINT64_MAX, &VisionModel::standard()}};
  for (const auto& [bytes, expected] : memory) EXPECT_EQ(VisionModel::recommended(bytes), *expected) << bytes;
}

}  // namespace
}  // namespace tavimond
