#pragma once

// Turns generated token ids into text chunk by chunk. A character can be split over several tokens;
// the decoder holds back the bytes of an unfinished UTF-8 sequence until the next tokens complete it,
// so every chunk is well-formed UTF-8 and the chunks joined equal decode() of all the ids.

#include <string>

#include "vlm/tokenizer/tokenizer.hpp"

namespace tavimond::vlm {

class StreamingDecoder {
 public:
  // The tokenizer must outlive the decoder.
  explicit StreamingDecoder(const Tokenizer& tokenizer, bool skipSpecialTokens = true);

  // The text that this id completes; empty while a character is still unfinished.
  std::string push(TokenId id);
  // The held-back bytes at the end of the stream, as U+FFFD when they never became a character.
  std::string finish();

 private:
  const Tokenizer* tokenizer_;
  bool skipSpecialTokens_;
  std::string pending_;
};

}  // namespace tavimond::vlm
