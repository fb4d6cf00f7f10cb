/*
 * Checks how 4-bit weights and bf16 values turn into floats. Hand-made words pin down the nibble
 * order and the formula scale * code + bias, and chosen bit patterns pin down the rounding to
 * bf16. The golden model then confirms the same rules on real tensors, whose rows must equal the
 * reference down to the last bit.
 */
#include "vlm/weights/dequantize.hpp"

#include "support/temp_dir.hpp"
#include "vlm/weights/bf16.hpp"
#include "vlm/weights/safetensors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace tavimond::vlm {
namespace {

// Reads raw floats in the machine's byte order. The bytes are copied with memcpy because a char
// buffer may not be read as floats directly. Leftover bytes at the end are dropped, and a file
// that cannot be opened gives an empty vector.
std::vector<float> readFloats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

const std::filesystem::path kGolden = tavimond::testing::testDataDir() / "tiny-model";

TEST(Dequantize, HandPackedWordsFollowNibbleOrderScaleAndBias) {
  // Element k of a row is nibble k % 8 of word k / 8, lowest first; group 1 has a negative scale.
  std::vector<std::uint32_t> words(16);
  for (std::uint32_t w = 0; w < 16; ++w) words[w] = 0xfedcba98u - w * 0x01010101u;
  words[0] = 0x76543210u;
  const std::uint16_t scales[2] = {floatToBf16(0.5f), floatToBf16(-2.0f)};
  const std::uint16_t biases[2] = {floatToBf16(1.0f), floatToBf16(3.0f)};
  // One row of 128 columns: 16 words of eight codes, and two groups of 64 with a scale and a bias
  // each. The matrix holds pointers, so the arrays must outlive it.
  const QuantizedMatrix w{words.data(), scales, biases, 1, 128};
  std::vector<float> row(128);
  dequantizeRow(w, 0, row.data());
  // Word 0 holds the codes 0 to 7 from its lowest nibble up, so the row starts 1.0, 1.5, 2.0.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(row[k], 0.5f * static_cast<float>(k) + 1.0f) << k;
  EXPECT_EQ(quantizedCode(words.data(), 8), 0x8u - 1u);
  // Element 67 is nibble 3 of word 8, which is 0xf6d4b290. The code is 0xb = 11, and with group
  // 1's scale and bias the value is -2 * 11 + 3 = -19.
  EXPECT_EQ(row[64 + 3], -2.0f * static_cast<float>(quantizedCode(words.data(), 64 + 3)) + 3.0f);
  EXPECT_THROW(dequantizeRow(w, 1, row.data()), std::out_of_range);
  EXPECT_THROW(dequantizeRow(w, -1, row.data()), std::out_of_range);
}

// bf16 keeps the upper 16 bits of a float, so a lower half of 0x8000 is an exact tie and 0x8001
// already rounds up. Cutting off the low bits of 0x7f800001 would turn a NaN into infinity, which
// the conversion must prevent.
TEST(Dequantize, Bf16ConversionRoundsToNearestEven) {
  EXPECT_EQ(floatToBf16(1.0f), 0x3f80);
  EXPECT_EQ(floatToBf16(std::bit_cast<float>(0x3f808000u)), 0x3f80);  // tie, even stays
  EXPECT_EQ(floatToBf16(std::bit_cast<float>(0x3f818000u)), 0x3f82);  // tie, odd rounds up
  EXPECT_EQ(floatToBf16(std::bit_cast<float>(0x3f808001u)), 0x3f81);
  EXPECT_EQ(floatToBf16(-std::numeric_limits<float>::infinity()), 0xff80);
  EXPECT_TRUE(std::isnan(bf16ToFloat(floatToBf16(std::numeric_limits<float>::quiet_NaN()))));
  EXPECT_TRUE(
      std::isnan(bf16ToFloat(floatToBf16(std::bit_cast<float>(0x7f800001u)))));  // payload only in low bits
  EXPECT_EQ(bf16ToFloat(0xc0a0), -5.0f);
}

// The tiny golden model holds the real tensor names and layout; its dequantized rows were computed by an
// independent reference and must match bit for bit.
TEST(Dequantize, MatchesGoldenModelBitForBit) {
  const auto file = SafetensorsFile::open(kGolden / "model/model.safetensors");
  EXPECT_EQ(file.tensors().size(), 154u);
  EXPECT_EQ(file.metadata().at("format"), "mlx");

  const QuantizedMatrix embed = quantizedMatrix(file, "language_model.model.embed_tokens");
  ASSERT_EQ(embed.rows, 151936);
  ASSERT_EQ(embed.cols, 128);
  const std::vector<float> embedRows = readFloats(kGolden / "unit/dequant_embed_rows.f32");
  // The first and last rows and some between. The reference file stores these eight one after
  // another in this order, so it is indexed by r and not by the row number.
  const std::int64_t rows[] = {0, 1, 198, 872, 151643, 151655, 151668, 151935};
  std::vector<float> row(128);
  for (std::size_t r = 0; r < 8; ++r) {
    dequantizeRow(embed, rows[r], row.data());
    // memcmp compares bits, so it also tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(0, std::memcmp(row.data(), embedRows.data() + r * 128, 128 * sizeof(float)))
        << "row " << rows[r];
  }

  const QuantizedMatrix q = quantizedMatrix(file, "language_model.model.layers.0.self_attn.q_proj");
  EXPECT_EQ(q.packed[0], 0xb9a8bed2u);
  // The nibbles of 0xb9a8bed2 read from the lowest up: 2, d, e, b, 8, a, 9, b.
  const unsigned codes[8] = {2, 13, 14, 11, 8, 10, 9, 11};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(quantizedCode(q.packed, k), codes[k]);
  const std::vector<float> qGolden = readFloats(kGolden / "unit/dequant_layer0_q_proj.f32");
  ASSERT_EQ(static_cast<std::int64_t>(qGolden.size()), q.rows * q.cols);
  for (std::int64_t r = 0; r < q.rows; ++r) {
    dequantizeRow(q, r, row.data());
    ASSERT_EQ(0, std::memcmp(row.data(), qGolden.data() + r * q.cols, 128 * sizeof(float))) << "row " << r;
  }

  const Bf16Tensor patch = bf16Tensor(file, "vision_tower.patch_embed.proj.weight");
  EXPECT_EQ(patch.shape, (std::vector<std::int64_t>{64, 2, 16, 16, 3}));
  // Flattening keeps the first dimension as rows and multiplies the rest: 2 * 16 * 16 * 3 = 1536
  // columns, the patch width the tower takes.
  const Bf16Matrix flat = asMatrix(patch);
  EXPECT_EQ(flat.rows, 64);
  EXPECT_EQ(flat.cols, 1536);
}

}  // namespace
}  // namespace tavimond::vlm
