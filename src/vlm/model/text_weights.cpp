/*
 * Looks up the language-model tensors by name and gathers them, layer by layer, into one
 * TextWeights. Matrices go through linear(), which compares their shape with the configuration,
 * and floatVector() is given the length each norm must have. A matrix that does not fit throws at
 * once, so the caller never gets a partly bound set.
 */
#include "vlm/model/text_weights.hpp"

#include "vlm/weights/weights_error.hpp"

#include <string>

namespace tavimond::vlm {
namespace {

const std::string kPrefix = "language_model.model.";

QuantizedMatrix linear(const ModelWeights& weights, const std::string& name, std::int64_t rows,
                       std::int64_t cols) {
  const QuantizedMatrix matrix = weights.quantized(name);
  // Rows are outputs and columns inputs, so a transposed matrix fails here unless it is square.
  if (matrix.rows != rows || matrix.cols != cols)
    throw WeightsError(weights.folder().string() + ": tensor '" + name + "' is " +
                       std::to_string(matrix.rows) + " x " + std::to_string(matrix.cols) +
                       ", the configuration needs " + std::to_string(rows) + " x " + std::to_string(cols));
  return matrix;
}

}  // namespace

TextWeights TextWeights::bind(const ModelWeights& weights, const TextConfig& c) {
  TextWeights w;
  w.embedding = linear(weights, kPrefix + "embed_tokens", c.vocab, c.hidden);
  const std::string head = "language_model.lm_head";
  // Without its own head tensor, the output layer reuses the embedding's view. contains() is asked
  // for the full tensor name, while linear() takes the name without ".weight".
  w.lmHead = weights.contains(head + ".weight") ? linear(weights, head, c.vocab, c.hidden) : w.embedding;
  w.finalNorm = weights.floatVector(kPrefix + "norm.weight", c.hidden);
  w.layers.reserve(static_cast<std::size_t>(c.layers));
  for (std::int64_t i = 0; i < c.layers; ++i) {
    const std::string p = kPrefix + "layers." + std::to_string(i) + ".";
    DecoderLayerWeights& l = w.layers.emplace_back();
    l.q = linear(weights, p + "self_attn.q_proj", c.queryWidth(), c.hidden);
    l.k = linear(weights, p + "self_attn.k_proj", c.kvWidth(), c.hidden);
    l.v = linear(weights, p + "self_attn.v_proj", c.kvWidth(), c.hidden);
    // Unlike q, k and v, this one maps back to the hidden size, so its dimensions are swapped;
    // down mirrors gate and up likewise.
    l.o = linear(weights, p + "self_attn.o_proj", c.hidden, c.queryWidth());
    l.gate = linear(weights, p + "mlp.gate_proj", c.intermediate, c.hidden);
    l.up = linear(weights, p + "mlp.up_proj", c.intermediate, c.hidden);
    l.down = linear(weights, p + "mlp.down_proj", c.hidden, c.intermediate);
    l.inputNorm = weights.floatVector(p + "input_layernorm.weight", c.hidden);
    l.postAttentionNorm = weights.floatVector(p + "post_attention_layernorm.weight", c.hidden);
    l.qNorm = weights.floatVector(p + "self_attn.q_norm.weight", c.headDim);
    l.kNorm = weights.floatVector(p + "self_attn.k_norm.weight", c.headDim);
  }
  return w;
}

}  // namespace tavimond::vlm
