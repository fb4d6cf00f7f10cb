/*
 * Builds safetensors files in memory and checks the two layers that read them: the header parser,
 * and the typed views for quantized and bf16 tensors. The parser is fed bytes directly through
 * parseError, while the views need a file on disk opened by SafetensorsFile. Failures must arrive
 * as WeightsError with a message that starts with the file's name and says what is wrong. The
 * tests search for fragments of those messages, so rewording one means changing it here too.
 */
#include "vlm/weights/safetensors.hpp"

#include "support/temp_dir.hpp"
#include "vlm/support/safetensors_writer.hpp"
#include "vlm/weights/bf16.hpp"
#include "vlm/weights/tensor_views.hpp"
#include "vlm/weights/weights_error.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <span>

namespace tavimond::vlm {
namespace {

using testing::bytesOf;
using testing::safetensorsFile;
using testing::safetensorsWithHeader;
using testing::TensorBytes;

// The span owns nothing, so the string must live as long as the span is read.
std::span<const std::byte> asBytes(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Gives the error text, or "(accepted)" when parsing succeeds. That word matches neither the
// expected prefix nor the listed fragments, so a wrongly accepted file fails its case.
std::string parseError(const std::string& file) {
  try {
    parseSafetensorsLayout(asBytes(file), "bad.safetensors");
  } catch (const WeightsError& error) {
    return error.what();
  }
  return "(accepted)";
}

// Makes the three tensors of one quantized matrix. A 32-bit word packs eight 4-bit codes and a
// group of 64 columns shares one scale and one bias, so cols should be a multiple of 64. For 3 x
// 128 this gives 48 words, 6 scales and 6 biases.
std::vector<TensorBytes> quantizedTriplet(const std::string& prefix, std::int64_t rows, std::int64_t cols) {
  std::vector<std::uint32_t> words(static_cast<std::size_t>(rows * cols / 8));
  // Each word differs from its neighbours, so a view that starts at the wrong offset shows up.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = 0x76543210u + static_cast<std::uint32_t>(i);
  std::vector<std::uint16_t> scales(static_cast<std::size_t>(rows * cols / 64), floatToBf16(0.5f));
  std::vector<std::uint16_t> biases(scales.size(), floatToBf16(-1.0f));
  return {{prefix + ".weight", "U32", {rows, cols / 8}, bytesOf(words)},
          {prefix + ".scales", "BF16", {rows, cols / 64}, bytesOf(scales)},
          {prefix + ".biases", "BF16", {rows, cols / 64}, bytesOf(biases)}};
}

TEST(Safetensors, OpensMappedFileAndViewsTensors) {
  tavimond::testing::TempDir dir;
  auto tensors = quantizedTriplet("layer.proj", 3, 128);
  tensors.push_back(
      {"norm.weight", "BF16", {4}, bytesOf(std::vector<std::uint16_t>{0x3f80, 0x4000, 0xbf80, 0})});
  // A dimension of 0 makes a tensor with no elements and no bytes, which must still be listed and
  // found.
  tensors.push_back({"empty", "F32", {0, 7}, ""});
  // 3 spaces of padding leave every tensor off its natural alignment.
  for (const std::size_t padding : {0u, 3u}) {
    const auto path = dir / ("m" + std::to_string(padding) + ".safetensors");
    tavimond::testing::writeText(path, safetensorsFile(tensors, padding));
    const auto file = SafetensorsFile::open(path);
    EXPECT_EQ(file.metadata().at("format"), "mlx");
    ASSERT_EQ(file.tensors().size(), 5u);
    // find() reports an unknown name with a null pointer.
    EXPECT_EQ(file.find("missing"), nullptr);
    EXPECT_EQ(file.tensor("empty").elementCount(), 0);

    const QuantizedMatrix q = quantizedMatrix(file, "layer.proj");
    EXPECT_EQ(q.rows, 3);
    EXPECT_EQ(q.cols, 128);
    // The pointer must be aligned for 32-bit reads even with 3 spaces of padding, when the bytes
    // in the file are not.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q.packed) % 4, 0u);
    EXPECT_EQ(q.packed[1], 0x76543211u);
    // Index 5 is the last of the 3 * 2 groups, so this reaches the end of both arrays.
    EXPECT_EQ(bf16ToFloat(q.scales[5]), 0.5f);
    EXPECT_EQ(bf16ToFloat(q.biases[5]), -1.0f);

    const Bf16Tensor norm = bf16Tensor(file, "norm.weight");
    EXPECT_EQ(norm.shape, std::vector<std::int64_t>{4});
    EXPECT_EQ(bf16ToFloat(norm.data[1]), 2.0f);
    EXPECT_EQ(bf16ToFloat(norm.data[2]), -1.0f);
  }
}

TEST(Safetensors, TensorViewsRefuseMismatchedTensors) {
  tavimond::testing::TempDir dir;
  auto tensors = quantizedTriplet("good", 2, 64);
  auto wrongScales = quantizedTriplet("badscales", 2, 128);
  // The right shape is [2, 2]. [1, 4] has the same four elements and so the same byte count, which
  // lets the file open and leaves the mismatch to the view.
  wrongScales[1].shape = {1, 4};
  auto notGroups = quantizedTriplet("partial", 1, 64);
  // Four words are 32 columns, half a group, and the 16 zero bytes match that shape, so again the
  // view has to refuse it.
  notGroups[0] = {"partial.weight", "U32", {1, 4}, std::string(16, '\0')};
  for (auto* extra : {&wrongScales, &notGroups}) tensors.insert(tensors.end(), extra->begin(), extra->end());
  tensors.push_back({"vector", "BF16", {2}, std::string(4, '\0')});
  const auto path = dir / "v.safetensors";
  tavimond::testing::writeText(path, safetensorsFile(tensors));
  const auto file = SafetensorsFile::open(path);

  // Does for a view call what parseError does for the parser. Exceptions of other types pass
  // through and fail the test.
  const auto message = [&](auto&& call) -> std::string {
    try {
      call();
    } catch (const WeightsError& error) {
      return error.what();
    }
    return "(accepted)";
  };
  EXPECT_NO_THROW(quantizedMatrix(file, "good"));
  EXPECT_NE(message([&] { quantizedMatrix(file, "absent"); }).find("no tensor named 'absent.weight'"),
            std::string::npos);
  EXPECT_NE(message([&] { quantizedMatrix(file, "badscales"); }).find("'badscales.scales': shape [1, 4]"),
            std::string::npos);
  EXPECT_NE(message([&] { quantizedMatrix(file, "partial"); }).find("groups of 64"), std::string::npos);
  EXPECT_NE(message([&] { bf16Tensor(file, "good.weight"); }).find("is U32, expected BF16"),
            std::string::npos);
  EXPECT_NE(message([&] { bf16Matrix(file, "vector"); }).find("is not a matrix"), std::string::npos);
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with the path.
  EXPECT_EQ(message([&] { quantizedMatrix(file, "absent"); }).rfind(path.string(), 0), 0u);
}

// Each file breaks one rule of the format, and both the file name and the reason are checked.
TEST(Safetensors, RejectsMalformedHeaders) {
  // Wraps the given fields as the single tensor "t", so a case shows just the part that is wrong.
  const auto tensor = [](const std::string& fields) { return R"({"t":{)" + fields + "}}"; };
  // The 16 bytes of data set the limit for the offsets: [15,17] runs one byte past the end.
  const std::string data(16, '\0');
  struct Case {
    std::string file;
    std::string expected;
  };
  // A file starts with an 8-byte little-endian header length. Seven bytes cannot hold it, and 0x10
  // promises 16 header bytes where two follow. The explicit 8 keeps the zero bytes, which would
  // otherwise end the string. The large shapes test overflow: 2^32 * 2^32 elements and 2^62 * 4
  // bytes both wrap to 0 in 64 bits and would then seem to match the empty range [0,0]. The two
  // long runs of brackets must end in a message despite their depth.
  const std::vector<Case> cases = {
      {"1234567", "too short"},
      {safetensorsWithHeader("", data), "not a JSON object"},
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8) + "{}", "too large"},
      {std::string("\x10\x00\x00\x00\x00\x00\x00\x00", 8) + "{}", "exceeds the file"},
      {safetensorsWithHeader("[1,2]", data), "not a JSON object"},
      {safetensorsWithHeader("{\"t\":", data), "not valid JSON"},
      {safetensorsWithHeader(R"({"t":5})", data), "entry is not an object"},
      {safetensorsWithHeader(tensor(R"("dtype":"Q4","shape":[1],"data_offsets":[0,1])"), data),
       "unsupported dtype 'Q4'"},
      {safetensorsWithHeader(tensor(R"("shape":[1],"data_offsets":[0,1])"), data), "missing dtype"},
      {safetensorsWithHeader(tensor(R"("dtype":"U8","data_offsets":[0,1])"), data), "missing shape"},
      {safetensorsWithHeader(tensor(R"("dtype":"U8","shape":[-1],"data_offsets":[0,1])"), data),
       "non-negative integer"},
      {safetensorsWithHeader(tensor(R"("dtype":"U8","shape":[1.5],"data_offsets":[0,1])"), data),
       "non-negative integer"},
      {safetensorsWithHeader(tensor(R"("dtype":"F64","shape":[4294967296,4294967296],"data_offsets":[0,0])"),
                             data),
       "shape too large"},
      {safetensorsWithHeader(tensor(R"("dtype":"F32","shape":[4611686018427387904],"data_offsets":[0,0])"),
                             data),
       "shape too large"},
      {safetensorsWithHeader(tensor(R"("dtype":"U8","shape":[2],"data_offsets":[0])"), data), "not a pair"},
      {safetensorsWithHeader(tensor(R"("dtype":"U8","shape":[2],"data_offsets":[-1,1])"), data),
       "not a pair"},
      {safetensorsWithHeader(tensor(R"("dtype":"U8","shape":[2],"data_offsets":[3,1])"), data),
       "end before they begin"},
      {safetensorsWithHeader(tensor(R"("dtype":"U8","shape":[2],"data_offsets":[15,17])"), data),
       "leave the file's data block"},
      {safetensorsWithHeader(
           tensor(R"("dtype":"U8","shape":[18446744073709551615],"data_offsets":[0,18446744073709551615])"),
           data),
       "shape dimension too large"},
      {safetensorsWithHeader(tensor(R"("dtype":"U16","shape":[2],"data_offsets":[0,2])"), data),
       "holds 2 bytes but"},
      {safetensorsWithHeader(R"({"a":{"dtype":"U8","shape":[4],"data_offsets":[0,4]},)"
                             R"("b":{"dtype":"U8","shape":[2],"data_offsets":[3,5]}})",
                             data),
       "'a' and 'b' overlap"},
      {safetensorsWithHeader(R"({"a":{"dtype":"U8","shape":[1],"data_offsets":[0,1]},)"
                             R"("a":{"dtype":"U8","shape":[1],"data_offsets":[1,2]}})",
                             data),
       "names 'a' twice"},
      {safetensorsWithHeader(R"({"__metadata__":{"format":1}})", data), "is not a string"},
      {safetensorsWithHeader(R"({"__metadata__":[]})", data), "__metadata__ is not an object"},
      {safetensorsWithHeader(std::string(100000, '['), data), "not a JSON object"},
      {safetensorsWithHeader("{" + std::string(100000, '['), data), "not valid JSON"},
  };
  for (const auto& c : cases) {
    const std::string message = parseError(c.file);
    // The prefix is the name parseError passes in, so a message that forgets to name the file
    // fails here.
    EXPECT_EQ(message.rfind("bad.safetensors: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos)
        << "expected '" << c.expected << "', got: " << message;
  }
}

TEST(Safetensors, AcceptsEdgesOfTheFormat) {
  // A zero-sized tensor may sit anywhere inside the block, even where another tensor is; holes are fine.
  const std::string header =
      R"({"a":{"dtype":"U8","shape":[2],"data_offsets":[0,2]},)"
      R"("z":{"dtype":"BF16","shape":[3,0],"data_offsets":[1,1]},)"
      R"("s":{"dtype":"F32","shape":[],"data_offsets":[4,8]}, "x":{"dtype":"U8","shape":[1],"data_offsets":[8,9],"extra":1}})";
  // Nine data bytes are just enough, as "x" ends at 9. Bytes 2 and 3 belong to no tensor, "z" lies
  // inside "a" with no bytes of its own, and the unknown key "extra" is accepted.
  const auto layout =
      parseSafetensorsLayout(asBytes(safetensorsWithHeader(header, std::string(9, '\0'))), "ok");
  ASSERT_EQ(layout.tensors.size(), 4u);
  // The tensors come out in name order, a, s, x, z, and not in header order. A scalar has an empty
  // shape and counts as one element; the shape [3,0] counts as none.
  EXPECT_EQ(layout.tensors[0].name, "a");
  EXPECT_EQ(layout.tensors[1].elementCount(), 1);  // "s", a scalar
  EXPECT_EQ(layout.tensors[3].elementCount(), 0);
  // The data block begins after the 8-byte length and the header, and tensor offsets count from
  // there.
  EXPECT_EQ(layout.dataOffset, 8 + header.size());
}

// A file that does not exist and one with no bytes at all both end in a WeightsError. For the
// empty one the message must also contain the path, so a user can tell which file is at fault.
TEST(Safetensors, OpenNamesTheFileOnFailure) {
  tavimond::testing::TempDir dir;
  const auto missing = dir / "absent.safetensors";
  EXPECT_THROW(SafetensorsFile::open(missing), WeightsError);
  const auto empty = dir / "empty.safetensors";
  tavimond::testing::writeText(empty, "");
  try {
    SafetensorsFile::open(empty);
    FAIL() << "opened an empty file";
  } catch (const WeightsError& error) {
    EXPECT_NE(std::string(error.what()).find(empty.string()), std::string::npos);
  }
}

}  // namespace
}  // namespace tavimond::vlm
