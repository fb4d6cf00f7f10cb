#include "vlm/runtime/large_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavimond::vlm {
namespace {

// The kernels use aligned vector loads on these buffers; a grown array must be usable end to end.
TEST(LargeBuffer, AlignedForVectorsAndGrowsWithoutKeepingContents) {
  for (const std::size_t count : {std::size_t{1}, std::size_t{1000}, std::size_t{3} << 20}) {
    LargeArray<float> array(count);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.data()) % 64, 0u) << count;
    array[0] = 1.0f;
    array[count - 1] = 2.0f;
    EXPECT_EQ(array[count - 1], 2.0f);
  }
  LargeArray<float> array(16);
  float* before = array.data();
  array.reserveDiscarding(8);
  EXPECT_EQ(array.data(), before);
  array.reserveDiscarding(std::size_t{1} << 20);
  EXPECT_GE(array.size(), std::size_t{1} << 20);
  array[(std::size_t{1} << 20) - 1] = 3.0f;
  LargeArray<float> moved(std::move(array));
  EXPECT_EQ(array.data(), nullptr);
  EXPECT_EQ(moved[(std::size_t{1} << 20) - 1], 3.0f);
}

// Mapping pages ahead of the writes must keep what the memory holds, in the pages it shares with
// neighbouring memory too (the range starts and ends inside pages, around whole huge pages).
TEST(LargeBuffer, MappingForWritingKeepsContents) {
  std::vector<std::uint32_t> values((std::size_t{6} << 20) / 4 + 3);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i * 2654435761u);
  mapForWriting(values.data() + 5, (values.size() - 9) * 4);
  mapForWriting(nullptr, 0);
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(values[i], static_cast<std::uint32_t>(i * 2654435761u)) << i;
}

}  // namespace
}  // namespace tavimond::vlm
