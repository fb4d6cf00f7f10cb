#pragma once

// Writes a model folder with random weights in the real layout and sizes of the 2B and 4B language
// models (4-bit affine linears and embedding, bf16 norms), for speed measurements: the decoder's speed
// does not depend on the values. The folder is reused when a complete one is already there.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavimond::vlm::bench {

struct TextShape {
  std::string name;
  std::int64_t hidden, layers, queryHeads, kvHeads, headDim, intermediate;
};

inline const TextShape kShape2B{"2B", 2048, 28, 16, 8, 128, 6144};
inline const TextShape kShape4B{"4B", 2560, 36, 32, 8, 128, 9728};
inline constexpr std::int64_t kVocab = 151936;

namespace detail {

// xorshift: fast enough to fill gigabytes in seconds.
struct Random {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

struct Tensor {
  std::string name;
  std::string dtype;  // "U32" or "BF16"
  std::vector<std::int64_t> shape;
  enum class Fill { packed, scale, bias, one } fill;

  std::uint64_t bytes() const {
    std::uint64_t count = 1;
    for (const auto extent : shape) count *= static_cast<std::uint64_t>(extent);
    return count * (dtype == "U32" ? 4 : 2);
  }
};

inline void addLinear(std::vector<Tensor>& tensors, const std::string& prefix, std::int64_t rows, std::int64_t cols) {
  tensors.push_back({prefix + ".weight", "U32", {rows, cols / 8}, Tensor::Fill::packed});
  tensors.push_back({prefix + ".scales", "BF16", {rows, cols / 64}, Tensor::Fill::scale});
  tensors.push_back({prefix + ".biases", "BF16", {rows, cols / 64}, Tensor::Fill::bias});
}

inline std::vector<Tensor> textTensors(const TextShape& s) {
  std::vector<Tensor> tensors;
  const std::string p = "language_model.model.";
  addLinear(tensors, p + "embed_tokens", kVocab, s.hidden);
  tensors.push_back({p + "norm.weight", "BF16", {s.hidden}, Tensor::Fill::one});
  for (std::int64_t i = 0; i < s.layers; ++i) {
    const std::string l = p + "layers." + std::to_string(i) + ".";
    addLinear(tensors, l + "self_attn.q_proj", s.queryHeads * s.headDim, s.hidden);
    addLinear(tensors, l + "self_attn.k_proj", s.kvHeads * s.headDim, s.hidden);
    addLinear(tensors, l + "self_attn.v_proj", s.kvHeads * s.headDim, s.hidden);
    addLinear(tensors, l + "self_attn.o_proj", s.hidden, s.queryHeads * s.headDim);
    addLinear(tensors, l + "mlp.gate_proj", s.intermediate, s.hidden);
    addLinear(tensors, l + "mlp.up_proj", s.intermediate, s.hidden);
    addLinear(tensors, l + "mlp.down_proj", s.hidden, s.intermediate);
    for (const char* norm : {"input_layernorm", "post_attention_layernorm"})
      tensors.push_back({l + norm + ".weight", "BF16", {s.hidden}, Tensor::Fill::one});
    for (const char* norm : {"self_attn.q_norm", "self_attn.k_norm"})
      tensors.push_back({l + norm + ".weight", "BF16", {s.headDim}, Tensor::Fill::one});
  }
  return tensors;
}

inline std::string configJson(const TextShape& s) {
  const auto n = [](std::int64_t v) { return std::to_string(v); };
  return "{\"model_type\": \"qwen3_vl\", \"image_token_id\": 151655, \"video_token_id\": 151656,"
         " \"vision_start_token_id\": 151652, \"vision_end_token_id\": 151653,"
         " \"quantization\": {\"group_size\": 64, \"bits\": 4, \"mode\": \"affine\"},"
         " \"text_config\": {\"hidden_size\": " + n(s.hidden) + ", \"num_hidden_layers\": " + n(s.layers) +
         ", \"num_attention_heads\": " + n(s.queryHeads) + ", \"num_key_value_heads\": " + n(s.kvHeads) +
         ", \"head_dim\": " + n(s.headDim) + ", \"intermediate_size\": " + n(s.intermediate) +
         ", \"vocab_size\": " + n(kVocab) +
         ", \"rms_norm_eps\": 1e-06, \"rope_theta\": 5000000, \"max_position_embeddings\": 262144,"
         " \"rope_scaling\": {\"rope_type\": \"default\", \"mrope_interleaved\": true, \"mrope_section\": [24, 20, 20]},"
         " \"eos_token_id\": 151645, \"tie_word_embeddings\": true},"
         " \"vision_config\": {\"deepstack_visual_indexes\": [5, 11, 17]}}\n";
}

}  // namespace detail

// The folder for `shape` below `root`, written when missing or incomplete.
inline std::filesystem::path randomModelFolder(const std::filesystem::path& root, const TextShape& shape) {
  const auto folder = root / ("random-" + shape.name);
  const auto stamp = folder / "complete";
  if (std::filesystem::exists(stamp)) return folder;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "config.json") << detail::configJson(shape);

  const auto tensors = detail::textTensors(shape);
  std::string header = "{\"__metadata__\":{\"format\":\"mlx\"}";
  std::uint64_t offset = 0;
  for (const auto& t : tensors) {
    header += ",\"" + t.name + "\":{\"dtype\":\"" + t.dtype + "\",\"shape\":[";
    for (std::size_t i = 0; i < t.shape.size(); ++i) header += (i ? "," : "") + std::to_string(t.shape[i]);
    header += "],\"data_offsets\":[" + std::to_string(offset) + "," + std::to_string(offset + t.bytes()) + "]}";
    offset += t.bytes();
  }
  header += "}";
  while (header.size() % 8 != 0) header += ' ';

  std::ofstream out(folder / "model.safetensors", std::ios::binary | std::ios::trunc);
  const std::uint64_t length = header.size();
  out.write(reinterpret_cast<const char*>(&length), 8);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  detail::Random random;
  std::vector<std::uint16_t> buffer;
  for (const auto& t : tensors) {
    buffer.resize(t.bytes() / 2);
    for (auto& half : buffer) {
      const auto bits = random.next();
      switch (t.fill) {
        case detail::Tensor::Fill::packed: half = static_cast<std::uint16_t>(bits); break;
        // bf16 of ±(0.002 .. 0.004) and −(0.008 .. 0.016): weights of a plausible size, never subnormal.
        case detail::Tensor::Fill::scale: half = static_cast<std::uint16_t>(0x3b03 | ((bits & 1) << 15) | ((bits >> 1) & 0x7f)); break;
        case detail::Tensor::Fill::bias: half = static_cast<std::uint16_t>(0xbc03 | ((bits >> 1) & 0x7f)); break;
        case detail::Tensor::Fill::one: half = 0x3f80; break;
      }
    }
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(t.bytes()));
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write " + (folder / "model.safetensors").string());
  std::ofstream(stamp) << "ok\n";
  return folder;
}

}  // namespace tavimond::vlm::bench
