#pragma once

// Runs token sequences through the language model, one sequence per decoder: the decoder owns the
// sequence's key/value cache and its work buffers, and reads the shared, immutable TextModel.
//
// Images enter through ImageFeatures: the rows of the image tokens' embeddings are replaced, in order,
// by the vision tower's output, and its DeepStack features are added to the same rows after the first
// decoder layers (feature j after layer j).

#include "vlm/kernels/matmul.hpp"
#include "vlm/model/kv_cache.hpp"
#include "vlm/model/positions.hpp"
#include "vlm/model/text_model.hpp"
#include "vlm/runtime/large_buffer.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tavimond::vlm {

// The vision tower's output for the images of one prompt, all images one after another. Row r belongs
// to the r-th image token of the prompt. Non-owning: the buffers must outlive the prefill.
struct ImageFeatures {
  const float* embeddings = nullptr;  // [rows][hidden]
  std::int64_t rows = 0;
  std::vector<const float*> deepstack;  // each [rows][hidden]; at most one per decoder layer
};

// A whole prompt for prefill().
struct DecoderInput {
  std::span<const TokenId> tokens;
  std::span<const Position3> positions;   // one per token
  const ImageFeatures* images = nullptr;  // required when the tokens hold image tokens
};

// A photo's caption prompt (about a thousand tokens) goes in one step, so that each weight is expanded
// and read once.
inline constexpr std::int64_t kDefaultPrefillStep = 1024;

class TextDecoder {
 public:
  // The model must outlive the decoder. context.threads, when set, is used for every step. On the
  // reduced-precision level (Avx512Bf16) the key/value cache keeps half-precision rows.
  TextDecoder(const TextModel& model, const KernelContext& context);

  const TextModel& model() const { return *model_; }
  std::int64_t length() const { return cache_.size(); }  // tokens seen so far
  std::int64_t vocab() const { return model_->text().vocab; }
  KvPrecision kvPrecision() const { return cache_.precision(); }
  void reserve(std::int64_t tokens) { cache_.reserve(tokens); }
  void reset() { cache_.clear(); }

  // Appends `tokens` to the sequence. Image tokens among them take the feature rows from `firstImageRow`
  // on. When `logits` is set it receives the vocab() logits of the last token. Throws
  // std::invalid_argument (sizes, missing image rows, ids outside the vocabulary); the sequence is then
  // unchanged.
  void forward(std::span<const TokenId> tokens, std::span<const Position3> positions,
               const ImageFeatures* images, std::int64_t firstImageRow, float* logits);

  // One generated token.
  void step(TokenId token, const Position3& position, float* logits) {
    forward({&token, 1}, {&position, 1}, nullptr, 0, logits);
  }

 private:
  void placeWorkRows(std::int64_t n);
  void attentionBlock(std::int64_t layer, std::int64_t n);
  void attendByKvHead(std::int64_t layer);
  // x += input · wᵀ for the chunk's n rows.
  void addProduct(const QuantizedMatrix& w, const float* input, std::int64_t ld, std::int64_t n);
  void mlpBlock(std::int64_t layer, std::int64_t n);
  // When decoding (n = 1): the threads done with the coming parallel loop prefetch the start of their
  // shares of the products over `next`, so that the memory keeps streaming while one thread works alone.
  void warmNext(std::span<const QuantizedOutput> next, std::int64_t n) const;
  void forRows(std::int64_t rows, const std::function<void(std::int64_t, std::int64_t)>& body) const;

  const TextModel* model_;
  KernelContext context_;
  KvCache cache_;
  // Work buffers, grown to the largest chunk and then reused.
  std::vector<std::int64_t> imageRow_;  // per token of the chunk: its image feature row, or −1
  LargeArray<float> x_, normed_, cos_, sin_;
  // The attention's rows and the MLP's rows share work_, as no layer uses both at once (see placeWorkRows()).
  LargeArray<float> work_;
  // Where placeWorkRows() put each kind of row inside work_.
  float *q_ = nullptr, *k_ = nullptr, *v_ = nullptr, *attended_ = nullptr, *gate_ = nullptr, *up_ = nullptr;
};

// Prefill of a whole prompt in chunks of `step` tokens (DeepStack rows follow their tokens across chunk
// borders). Writes the last token's logits. Returns false, with the sequence holding the chunks done so
// far, when `stop` returns true before a chunk.
bool prefill(TextDecoder& decoder, const DecoderInput& input, std::int64_t step, float* logits,
             const std::function<bool()>& stop = {});

}  // namespace tavimond::vlm
