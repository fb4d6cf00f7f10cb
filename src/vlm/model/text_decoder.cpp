#include "vlm/model/text_decoder.hpp"

#include "vlm/ops/activations.hpp"
#include "vlm/ops/attention.hpp"
#include "vlm/ops/rms_norm.hpp"
#include "vlm/ops/rotary.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tavimond::vlm {
namespace {

// Rows are rewritten by every forward pass, so a buffer that grows keeps nothing.
void grow(LargeArray<float>& buffer, std::int64_t floats) {
  buffer.reserveDiscarding(static_cast<std::size_t>(floats));
}

// Element-wise work is handed to other threads in pieces of this many values, and only when there are
// several pieces: a decoding step's gate (a few thousand values) is done before the threads would wake.
constexpr std::int64_t kElementGrain = 16384;

}  // namespace

TextDecoder::TextDecoder(const TextModel& model, const KernelContext& context)
    : model_(&model),
      context_(context),
      cache_(model.text(), context.isa == KernelIsa::avx512Bf16 ? KvPrecision::half : KvPrecision::float32) {}

void TextDecoder::forRows(std::int64_t rows,
                          const std::function<void(std::int64_t, std::int64_t)>& body) const {
  if (context_.threads != nullptr && rows > 1) {
    context_.threads->parallelFor(rows, 1, body);
  } else {
    body(0, rows);
  }
}

void TextDecoder::forward(std::span<const TokenId> tokens, std::span<const Position3> positions,
                          const ImageFeatures* images, std::int64_t firstImageRow, float* logits) {
  const TextConfig& c = model_->text();
  const auto n = static_cast<std::int64_t>(tokens.size());
  if (n == 0) throw std::invalid_argument("decoder: no tokens");
  if (positions.size() != tokens.size())
    throw std::invalid_argument("decoder: one position per token needed");

  imageRow_.assign(tokens.size(), -1);
  std::int64_t nextRow = firstImageRow;
  for (std::int64_t i = 0; i < n; ++i) {
    if (tokens[i] < 0 || tokens[i] >= c.vocab)
      throw std::invalid_argument("decoder: token id " + std::to_string(tokens[i]) +
                                  " is outside the vocabulary");
    if (images != nullptr && tokens[i] == model_->config().imageTokenId) imageRow_[i] = nextRow++;
  }
  if (images != nullptr && nextRow > firstImageRow) {
    if (images->embeddings == nullptr || firstImageRow < 0 || nextRow > images->rows)
      throw std::invalid_argument("decoder: more image tokens than image feature rows");
    if (static_cast<std::int64_t>(images->deepstack.size()) > c.layers)
      throw std::invalid_argument("decoder: more DeepStack features than layers");
  }

  const std::int64_t h = c.hidden;
  grow(x_, n * h);
  grow(normed_, n * h);
  placeWorkRows(n);
  const std::int64_t pairs = model_->rotary().pairs();
  grow(cos_, n * pairs);
  grow(sin_, n * pairs);

  forRows(n, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      if (imageRow_[i] >= 0) {
        std::copy_n(images->embeddings + imageRow_[i] * h, h, x_.data() + i * h);
      } else {
        model_->embed(tokens[i], x_.data() + i * h);
      }
      model_->rotary().angles(positions[i], cos_.data() + i * pairs, sin_.data() + i * pairs);
    }
  });

  cache_.prepare(n);
  for (std::int64_t layer = 0; layer < c.layers; ++layer) {
    attentionBlock(layer, n);
    mlpBlock(layer, n);
    if (images != nullptr && layer < static_cast<std::int64_t>(images->deepstack.size())) {
      const float* features = images->deepstack[static_cast<std::size_t>(layer)];
      forRows(n, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
          if (imageRow_[i] < 0) continue;
          const float* add = features + imageRow_[i] * h;
          float* row = x_.data() + i * h;
          for (std::int64_t k = 0; k < h; ++k) row[k] += add[k];
        }
      });
    }
  }
  cache_.commit(n);

  if (logits != nullptr) {
    const TextWeights& w = model_->weights();
    ops::rmsNorm(x_.data() + (n - 1) * h, h, 1, h, w.finalNorm.data(), c.rmsNormEps, normed_.data(), h);
    // The next token starts with the first layer's q/k/v.
    const DecoderLayerWeights& first = w.layers.front();
    const QuantizedOutput qkv[] = {{&first.q}, {&first.k}, {&first.v}};
    warmNext(qkv, n);
    matmulQuantized(context_, w.lmHead, normed_.data(), h, 1, logits, c.vocab);
  }
  // What comes next (sampling, the caller's own work) runs on this thread alone.
  if (context_.threads != nullptr) context_.threads->rest();
}

// The attention's queries, keys, values and output, then over them the MLP's rows. With many tokens the
// keys and values are in the cache before the attention writes its output, which takes their place, and
// the gated activation is made next to the gate product, with no up rows; one token keeps every buffer
// apart, as its heads store and attend at the same time.
void TextDecoder::placeWorkRows(std::int64_t n) {
  const TextConfig& c = model_->text();
  const std::int64_t qw = c.queryWidth();
  const std::int64_t kw = c.kvWidth();
  const std::int64_t attention = n == 1 ? 2 * qw + 2 * kw : qw + std::max(2 * kw, qw);
  const std::int64_t mlp = n == 1 ? 2 * c.intermediate : c.intermediate;
  grow(work_, n * std::max(attention, mlp));
  float* work = work_.data();
  q_ = work;
  k_ = work + n * qw;
  v_ = k_ + n * kw;
  attended_ = n == 1 ? v_ + n * kw : k_;
  gate_ = work;
  up_ = n == 1 ? work + n * c.intermediate : nullptr;
}

void TextDecoder::attentionBlock(std::int64_t layer, std::int64_t n) {
  const TextConfig& c = model_->text();
  const DecoderLayerWeights& w = model_->weights().layers[static_cast<std::size_t>(layer)];
  const std::int64_t h = c.hidden;
  const std::int64_t qw = c.queryWidth();
  const std::int64_t kw = c.kvWidth();
  forRows(n, [&](std::int64_t begin, std::int64_t end) {
    ops::rmsNorm(x_.data() + begin * h, h, end - begin, h, w.inputNorm.data(), c.rmsNormEps,
                 normed_.data() + begin * h, h);
  });
  const QuantizedOutput qkv[] = {{&w.q, q_, qw}, {&w.k, k_, kw}, {&w.v, v_, kw}};
  const QuantizedOutput o[] = {{&w.o}};
  warmNext(o, n);
  matmulQuantizedMany(context_, qkv, normed_.data(), h, n);

  if (n == 1) {
    // Once more for the threads done with their heads: the warm-up after q/k/v stops when this loop starts.
    warmNext(o, n);
    attendByKvHead(layer);
  } else {
    // Per-head norms come before the rotation; the keys are cached rotated.
    const std::int64_t pairs = model_->rotary().pairs();
    forRows(n, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) {
        float* q = q_ + i * qw;
        float* k = k_ + i * kw;
        ops::rmsNorm(q, c.headDim, c.queryHeads, c.headDim, w.qNorm.data(), c.rmsNormEps, q, c.headDim);
        ops::rmsNorm(k, c.headDim, c.kvHeads, c.headDim, w.kNorm.data(), c.rmsNormEps, k, c.headDim);
        ops::applyRotary(q, c.queryHeads, c.headDim, c.headDim, cos_.data() + i * pairs,
                         sin_.data() + i * pairs);
        ops::applyRotary(k, c.kvHeads, c.headDim, c.headDim, cos_.data() + i * pairs,
                         sin_.data() + i * pairs);
      }
    });
    forRows(c.kvHeads, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t head = begin; head < end; ++head) cache_.storeHead(layer, head, k_, v_, n);
    });

    const ops::AttentionShape shape{c.queryHeads, c.kvHeads, c.headDim};
    const float scale = 1.0f / std::sqrt(static_cast<float>(c.headDim));
    ops::attention(context_, shape, ops::AttentionMask::causal, scale, q_, qw, n, cache_.view(layer),
                   cache_.size() + n, attended_, qw);
  }

  const QuantizedOutput gateUp[] = {{&w.gate}, {&w.up}};
  warmNext(gateUp, n);
  addProduct(w.o, attended_, qw, n);
}

void TextDecoder::warmNext(std::span<const QuantizedOutput> next, std::int64_t n) const {
  if (n == 1) warmDecodingProducts(context_, next);
}

void TextDecoder::addProduct(const QuantizedMatrix& w, const float* input, std::int64_t ld, std::int64_t n) {
  const std::int64_t h = model_->text().hidden;
  if (n == 1 || matmulQuantizedAddsInPlace(context_, n)) {
    // The threads add their parts of the product as they finish them.
    const QuantizedOutput output{&w, x_.data(), h, true};
    return matmulQuantizedMany(context_, {&output, 1}, input, ld, n);
  }
  // Else the product goes through the normed rows, free until the next norm.
  matmulQuantized(context_, w, input, ld, n, normed_.data(), h);
  forRows(n, [&](std::int64_t begin, std::int64_t end) {
    float* x = x_.data();
    const float* product = normed_.data();
    for (std::int64_t k = begin * h; k < end * h; ++k) x[k] += product[k];
  });
}

// One token: each key/value head is one task that norms and turns its key and its group's queries, stores
// its key and value and attends, so that none of this waits on one thread between the parallel products.
// Every value goes through the same operations as on the many-token path.
void TextDecoder::attendByKvHead(std::int64_t layer) {
  const TextConfig& c = model_->text();
  const DecoderLayerWeights& w = model_->weights().layers[static_cast<std::size_t>(layer)];
  const std::int64_t dim = c.headDim;
  const std::int64_t group = c.queryHeads / c.kvHeads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(dim));
  const ops::KeyValueView all = cache_.view(layer);
  const KernelContext oneThread{nullptr, nullptr, context_.isa};
  forRows(c.kvHeads, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t head = begin; head < end; ++head) {
      float* q = q_ + head * group * dim;
      float* k = k_ + head * dim;
      ops::rmsNorm(q, dim, group, dim, w.qNorm.data(), c.rmsNormEps, q, dim);
      ops::rmsNorm(k, dim, 1, dim, w.kNorm.data(), c.rmsNormEps, k, dim);
      ops::applyRotary(q, group, dim, dim, cos_.data(), sin_.data());
      ops::applyRotary(k, 1, dim, dim, cos_.data(), sin_.data());
      cache_.storeHead(layer, head, k_, v_, 1);
      ops::KeyValueView view = all;
      const std::int64_t offset = head * all.headStride;
      if (all.half()) {
        view.halfKeys += offset;
        view.halfValues += offset;
      } else {
        view.keys += offset;
        view.values += offset;
      }
      ops::attention(oneThread, {group, 1, dim}, ops::AttentionMask::causal, scale, q, c.queryWidth(), 1,
                     view, cache_.size() + 1, attended_ + head * group * dim, c.queryWidth());
    }
  });
}

void TextDecoder::mlpBlock(std::int64_t layer, std::int64_t n) {
  const TextConfig& c = model_->text();
  const DecoderLayerWeights& w = model_->weights().layers[static_cast<std::size_t>(layer)];
  const std::int64_t h = c.hidden;
  const std::int64_t inner = c.intermediate;

  forRows(n, [&](std::int64_t begin, std::int64_t end) {
    ops::rmsNorm(x_.data() + begin * h, h, end - begin, h, w.postAttentionNorm.data(), c.rmsNormEps,
                 normed_.data() + begin * h, h);
  });
  if (n > 1) {
    matmulQuantizedCombined(context_, w.gate, w.up, ops::siluGate, normed_.data(), h, n, gate_, inner);
    return addProduct(w.down, gate_, inner, n);
  }
  const QuantizedOutput gateUp[] = {{&w.gate, gate_, inner}, {&w.up, up_, inner}};
  const QuantizedOutput down[] = {{&w.down}};
  warmNext(down, n);
  matmulQuantizedMany(context_, gateUp, normed_.data(), h, n);
  const std::int64_t total = n * inner;
  const std::int64_t chunks = (total + kElementGrain - 1) / kElementGrain;
  forRows(chunks, [&](std::int64_t begin, std::int64_t end) {
    const std::int64_t from = begin * kElementGrain;
    const std::int64_t to = std::min(total, end * kElementGrain);
    ops::siluGate(gate_ + from, up_ + from, to - from);
  });
  // After the down product comes the next layer's q/k/v, or the output layer's product.
  const TextWeights& weights = model_->weights();
  if (layer + 1 < c.layers) {
    const DecoderLayerWeights& following = weights.layers[static_cast<std::size_t>(layer + 1)];
    const QuantizedOutput qkv[] = {{&following.q}, {&following.k}, {&following.v}};
    warmNext(qkv, n);
  } else {
    const QuantizedOutput head[] = {{&weights.lmHead}};
    warmNext(head, n);
  }
  addProduct(w.down, gate_, inner, n);
}

bool prefill(TextDecoder& decoder, const DecoderInput& input, std::int64_t step, float* logits,
             const std::function<bool()>& stop) {
  if (step <= 0) throw std::invalid_argument("prefill: the step must be positive");
  if (input.positions.size() != input.tokens.size())
    throw std::invalid_argument("prefill: one position per token needed");
  if (input.tokens.empty()) throw std::invalid_argument("prefill: empty prompt");
  const TokenId imageToken = decoder.model().config().imageTokenId;
  const auto imageTokens = std::count(input.tokens.begin(), input.tokens.end(), imageToken);
  if (imageTokens > 0 && (input.images == nullptr || input.images->rows != imageTokens))
    throw std::invalid_argument("prefill: the prompt has " + std::to_string(imageTokens) +
                                " image tokens but the image features have " +
                                std::to_string(input.images == nullptr ? 0 : input.images->rows) + " rows");

  const auto total = static_cast<std::int64_t>(input.tokens.size());
  std::int64_t imageRow = 0;
  for (std::int64_t begin = 0; begin < total; begin += step) {
    if (stop && stop()) return false;
    const std::int64_t count = std::min(step, total - begin);
    const auto tokens =
        input.tokens.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(count));
    const bool last = begin + count == total;
    decoder.forward(tokens,
                    input.positions.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(count)),
                    imageTokens > 0 ? input.images : nullptr, imageRow, last ? logits : nullptr);
    imageRow += std::count(tokens.begin(), tokens.end(), imageToken);
  }
  return true;
}

}  // namespace tavimond::vlm
