#include "vlm/tokenizer/streaming_decoder.hpp"

#include <gtest/gtest.h>

#include "core/text/text.hpp"
#include "fixtures/real_tokenizer.hpp"
#include "support/temp_dir.hpp"

namespace tavimond::vlm {
namespace {

TEST(StreamingDecoder, NeverSplitsACharacterAndAddsUpToTheWholeDecode) {
  const auto& tokenizer = testing::realTokenizer();
  // Rare emoji and CJK characters are spread over several byte tokens.
  const std::string text =
      "Keywords: 👩🏾‍🚀 astronaut, 🏳️‍🌈 flag, 鶏 chicken, 龘 dragon<|im_end|>";
  const auto ids = tokenizer.encode(text);
  for (bool skip : {true, false}) {
    StreamingDecoder decoder(tokenizer, skip);
    std::string joined;
    int heldBack = 0;
    for (TokenId id : ids) {
      const std::string chunk = decoder.push(id);
      EXPECT_TRUE(text::isValidUtf8(chunk));
      if (chunk.empty()) ++heldBack;
      joined += chunk;
    }
    joined += decoder.finish();
    EXPECT_EQ(joined, tokenizer.decode(ids, skip));
    EXPECT_GT(heldBack, 0) << "no character was split over tokens: the case is not exercised";
  }
}

TEST(StreamingDecoder, TurnsBytesThatNeverCompleteIntoReplacementCharacters) {
  const auto& tokenizer = testing::realTokenizer();
  const TokenId lead = *tokenizer.tokenToId("ð");  // the byte 0xF0, which starts a 4-byte sequence
  const TokenId next = *tokenizer.tokenToId("Ł");  // the byte 0x9F, which may follow it
  const TokenId hello = 9707;

  StreamingDecoder cutShort(tokenizer);
  EXPECT_EQ(cutShort.push(lead), "");
  EXPECT_EQ(cutShort.push(next), "");
  EXPECT_EQ(cutShort.finish(), "\xEF\xBF\xBD");

  // Broken by a token that cannot continue it: replaced at once, and the same as decoding it whole.
  StreamingDecoder broken(tokenizer);
  std::string out = broken.push(lead);
  out += broken.push(hello);
  out += broken.finish();
  const std::vector<TokenId> ids = {lead, hello};
  EXPECT_EQ(out, "\xEF\xBF\xBDHello");
  EXPECT_EQ(out, tokenizer.decode(ids));
}

}  // namespace
}  // namespace tavimond::vlm
