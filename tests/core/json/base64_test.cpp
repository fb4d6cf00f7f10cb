/*
 * Checks the encoder and decoder against each other for each padding length, and that the decoder
 * gives no value for malformed text.
 */
#include "core/json/base64.hpp"

#include <gtest/gtest.h>

namespace tavimond::json {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
  // The last pair reaches the two symbols of the alphabet: FB FF splits into 62, 63 and 60,
  // written as +, / and 8.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFB\xFF", "+/8="}};
  for (const auto& [plain, encoded] : cases) {
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64Encode(bytes), encoded);
    EXPECT_EQ(base64Decode(encoded), bytes) << encoded;
  }
}

TEST(Base64, RefusesWhatIsNotStrictBase64) {
  for (const char* text : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm=v", "Zm9v Zg==", "Zm9-", "=Zm9"}) {
    EXPECT_FALSE(base64Decode(text)) << text;
  }
}

}  // namespace
}  // namespace tavimond::json
