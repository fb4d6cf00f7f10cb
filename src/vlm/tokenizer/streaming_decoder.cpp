#include "vlm/tokenizer/streaming_decoder.hpp"

#include "vlm/tokenizer/byte_level.hpp"

namespace tavimond::vlm {

StreamingDecoder::StreamingDecoder(const Tokenizer& tokenizer, bool skipSpecialTokens)
    : tokenizer_(&tokenizer), skipSpecialTokens_(skipSpecialTokens) {}

std::string StreamingDecoder::push(TokenId id) {
  pending_ += tokenizer_->tokenBytes(id, skipSpecialTokens_);
  const std::size_t keep = byte_level::incompleteUtf8Tail(pending_);
  // The held tail starts at a lead byte, where decoding restarts anyway, so the text before it
  // decodes exactly as it would as part of the whole.
  std::string ready = byte_level::lossyUtf8(std::string_view(pending_).substr(0, pending_.size() - keep));
  pending_.erase(0, pending_.size() - keep);
  return ready;
}

std::string StreamingDecoder::finish() {
  std::string rest = byte_level::lossyUtf8(pending_);
  pending_.clear();
  return rest;
}

}  // namespace tavimond::vlm
