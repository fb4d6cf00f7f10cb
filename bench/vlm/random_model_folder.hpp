/*
 * Builds a list of tensor descriptions (name, type, shape, kind of fill) from a TextShape, plus a
 * VisionConfig for the vision tower, and streams that list into one safetensors file. The shape
 * functions hold no data: writeSafetensors() first turns the list into a header, then walks it
 * again in the same order to generate the values, so memory holds one tensor's values at a time.
 * The two folder functions put the configuration beside the weights and write the file "complete"
 * last, and that file alone decides whether a folder is reused. After a change to shapes, names or
 * fills, existing folders have to be deleted to take effect.
 */
#pragma once

// Writes model folders with random weights in the real layout and sizes of the 2B and 4B models, for
// speed measurements: speed does not depend on the values. randomModelFolder() holds the language model
// only (4-bit affine linears and embedding, bf16 norms); randomVisionModelFolder() adds the bf16 vision
// tower and the real small files (configuration, tokenizer, chat template), so that it loads as a real
// model folder does. A folder is reused when a complete one is already there.

#include "vlm/model/model_config.hpp"
#include "vlm/vision/vision_config.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavimond::vlm::bench {

struct TextShape {
  // Becomes part of the folder name, so two shapes with the same name would share a folder.
  std::string name;
  std::string realFolder;  // the real model's small files: this folder below tests/data/model-files
  // headDim is given on its own because it does not follow from the others: the 4B shape has 2560
  // / 32 = 80, yet its heads are 128 wide.
  std::int64_t hidden, layers, queryHeads, kvHeads, headDim, intermediate;
};

inline const TextShape kShape2B{"2B", "Qwen3-VL-2B-Instruct-4bit", 2048, 28, 16, 8, 128, 6144};
inline const TextShape kShape4B{"4B", "Qwen3-VL-4B-Instruct-4bit", 2560, 36, 32, 8, 128, 9728};
// Sets the embedding's rows and the configuration's vocab_size, and is checked against the real
// config.json, so the three agree.
inline constexpr std::int64_t kVocab = 151936;

namespace detail {

// xorshift: fast enough to fill gigabytes in seconds.
struct Random {
  // Must not be zero, since shifts and xors of zero stay zero. The fixed start gives the same
  // values on each run.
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
  // Picks the bit pattern writeSafetensors() generates. packed means raw random bits, which are
  // valid for 4-bit codes whatever their value.
  enum class Fill { packed, scale, bias, one, zero, weight } fill;

  // Size in the file, used for both the header offsets and the bytes written. The 2B embedding's
  // packed weight is 151936 x 256 words of 4 bytes, 155,582,464 bytes.
  std::uint64_t bytes() const {
    std::uint64_t count = 1;
    for (const auto extent : shape) count *= static_cast<std::uint64_t>(extent);
    return count * (dtype == "U32" ? 4 : 2);
  }
};

// Describes one 4-bit linear as three tensors. Eight 4-bit codes fit a 32-bit word and each group
// of 64 columns shares a scale and a bias, so 2048 columns give 256 words and 32 groups per row.
// cols must be a multiple of 64, or the divisions drop the remainder.
inline void addLinear(std::vector<Tensor>& tensors, const std::string& prefix, std::int64_t rows,
                      std::int64_t cols) {
  tensors.push_back({prefix + ".weight", "U32", {rows, cols / 8}, Tensor::Fill::packed});
  tensors.push_back({prefix + ".scales", "BF16", {rows, cols / 64}, Tensor::Fill::scale});
  tensors.push_back({prefix + ".biases", "BF16", {rows, cols / 64}, Tensor::Fill::bias});
}

// Lists no separate output head, as configJson() declares the embedding tied to it.
inline std::vector<Tensor> textTensors(const TextShape& s) {
  std::vector<Tensor> tensors;
  const std::string p = "language_model.model.";
  addLinear(tensors, p + "embed_tokens", kVocab, s.hidden);
  tensors.push_back({p + "norm.weight", "BF16", {s.hidden}, Tensor::Fill::one});
  for (std::int64_t i = 0; i < s.layers; ++i) {
    const std::string l = p + "layers." + std::to_string(i) + ".";
    // Rows are the output width and columns the input width. For 4B the queries are 32 * 128 =
    // 4096 wide and the keys and values 8 * 128 = 1024, from a hidden width of 2560; o_proj maps
    // 4096 back to 2560.
    addLinear(tensors, l + "self_attn.q_proj", s.queryHeads * s.headDim, s.hidden);
    addLinear(tensors, l + "self_attn.k_proj", s.kvHeads * s.headDim, s.hidden);
    addLinear(tensors, l + "self_attn.v_proj", s.kvHeads * s.headDim, s.hidden);
    addLinear(tensors, l + "self_attn.o_proj", s.hidden, s.queryHeads * s.headDim);
    addLinear(tensors, l + "mlp.gate_proj", s.intermediate, s.hidden);
    addLinear(tensors, l + "mlp.up_proj", s.intermediate, s.hidden);
    addLinear(tensors, l + "mlp.down_proj", s.hidden, s.intermediate);
    for (const char* norm : {"input_layernorm", "post_attention_layernorm"})
      tensors.push_back({l + norm + ".weight", "BF16", {s.hidden}, Tensor::Fill::one});
    // These norms work within one head, so their width is headDim and not the hidden width.
    for (const char* norm : {"self_attn.q_norm", "self_attn.k_norm"})
      tensors.push_back({l + norm + ".weight", "BF16", {s.headDim}, Tensor::Fill::one});
  }
  return tensors;
}

// Unlike addLinear(), stores plain bf16 values and a real bias vector, one value per output; the
// name ends in ".bias", not ".biases".
inline void addVisionLinear(std::vector<Tensor>& tensors, const std::string& prefix, std::int64_t out,
                            std::int64_t in) {
  tensors.push_back({prefix + ".weight", "BF16", {out, in}, Tensor::Fill::weight});
  tensors.push_back({prefix + ".bias", "BF16", {out}, Tensor::Fill::weight});
}

// Scale one and shift zero leave the normalised activations as they are.
inline void addLayerNorm(std::vector<Tensor>& tensors, const std::string& prefix, std::int64_t width) {
  tensors.push_back({prefix + ".weight", "BF16", {width}, Tensor::Fill::one});
  tensors.push_back({prefix + ".bias", "BF16", {width}, Tensor::Fill::zero});
}

// The vision tower as the real files store it: all bf16, the patch projection channels-last.
inline std::vector<Tensor> visionTensors(const VisionConfig& c) {
  std::vector<Tensor> tensors;
  const std::string p = "vision_tower.";
  tensors.push_back({p + "patch_embed.proj.weight",
                     "BF16",
                     {c.hidden, c.temporalPatchSize, c.patchSize, c.patchSize, 3},
                     Tensor::Fill::weight});
  tensors.push_back({p + "patch_embed.proj.bias", "BF16", {c.hidden}, Tensor::Fill::weight});
  tensors.push_back({p + "pos_embed.weight", "BF16", {c.positionEmbeddings, c.hidden}, Tensor::Fill::weight});
  for (std::int64_t i = 0; i < c.depth; ++i) {
    const std::string b = p + "blocks." + std::to_string(i) + ".";
    addLayerNorm(tensors, b + "norm1", c.hidden);
    addLayerNorm(tensors, b + "norm2", c.hidden);
    // One matrix yields query, key and value together, hence three times the hidden width.
    addVisionLinear(tensors, b + "attn.qkv", 3 * c.hidden, c.hidden);
    addVisionLinear(tensors, b + "attn.proj", c.hidden, c.hidden);
    addVisionLinear(tensors, b + "mlp.linear_fc1", c.intermediate, c.hidden);
    addVisionLinear(tensors, b + "mlp.linear_fc2", c.hidden, c.intermediate);
  }
  // Both kinds of merger share their linears' shapes but differ in the norm: the deepstack ones
  // normalise at the merged width, the final one at the tower's hidden width.
  const auto addMerger = [&](const std::string& prefix, std::int64_t normWidth) {
    addLayerNorm(tensors, prefix + ".norm", normWidth);
    addVisionLinear(tensors, prefix + ".linear_fc1", c.mergedWidth(), c.mergedWidth());
    addVisionLinear(tensors, prefix + ".linear_fc2", c.outHidden, c.mergedWidth());
  };
  for (std::size_t j = 0; j < c.deepstackIndexes.size(); ++j)
    addMerger(p + "deepstack_merger_list." + std::to_string(j), c.mergedWidth());
  addMerger(p + "merger", c.hidden);
  return tensors;
}

// Writes the safetensors file: header, then every tensor filled as its Fill says.
inline void writeSafetensors(const std::filesystem::path& path, const std::vector<Tensor>& tensors) {
  std::string header = "{\"__metadata__\":{\"format\":\"mlx\"}";
  // Offsets count from the end of the header, not from the start of the file, so the header can be
  // built before its own length is known.
  std::uint64_t offset = 0;
  for (const auto& t : tensors) {
    header += ",\"" + t.name + "\":{\"dtype\":\"" + t.dtype + "\",\"shape\":[";
    for (std::size_t i = 0; i < t.shape.size(); ++i) header += (i ? "," : "") + std::to_string(t.shape[i]);
    header +=
        "],\"data_offsets\":[" + std::to_string(offset) + "," + std::to_string(offset + t.bytes()) + "]}";
    offset += t.bytes();
  }
  // The padding spaces are legal after JSON and count in the length. With the 8-byte length in
  // front, the tensor data starts at a multiple of 8.
  header += "}";
  while (header.size() % 8 != 0) header += ' ';

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Written in the machine's byte order, which has to be little-endian to match the format.
  const std::uint64_t length = header.size();
  out.write(reinterpret_cast<const char*>(&length), 8);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  Random random;
  std::vector<std::uint16_t> buffer;
  for (const auto& t : tensors) {
    // Counted in 16-bit halves for both types: a U32 word is simply two random halves.
    buffer.resize(t.bytes() / 2);
    for (auto& half : buffer) {
      const auto bits = random.next();
      switch (t.fill) {
        case Tensor::Fill::packed: half = static_cast<std::uint16_t>(bits); break;
        // bf16 of ±(0.002 .. 0.004) and −(0.008 .. 0.016): weights of a plausible size, never subnormal.
        case Tensor::Fill::scale:
          // Bit 0 becomes the sign and the next seven bits the mantissa, over a fixed exponent of
          // 2^-9. Bits ending in 00000101 give 0xbb03, about -0.002.
          half = static_cast<std::uint16_t>(0x3b03 | ((bits & 1) << 15) | ((bits >> 1) & 0x7f));
          break;
        // The sign is part of the constant, so biases are negative. With a scale of 0.003 and a
        // bias of -0.012, codes 0 to 15 stand for -0.012 to 0.033.
        case Tensor::Fill::bias: half = static_cast<std::uint16_t>(0xbc03 | ((bits >> 1) & 0x7f)); break;
        // 1.0 in bf16.
        case Tensor::Fill::one: half = 0x3f80; break;
        case Tensor::Fill::zero: half = 0; break;
        // bf16 of ±(0.008 .. 0.016): activations keep a plausible size through the tower's layers.
        case Tensor::Fill::weight:
          half = static_cast<std::uint16_t>(0x3c00 | ((bits & 1) << 15) | ((bits >> 1) & 0x7f));
          break;
      }
    }
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(t.bytes()));
  }
  // Closing flushes what is still buffered, so the check below also catches a disk that fills up
  // at the end. A failed open or an earlier failed write shows here too.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The quantization entry must match addLinear() (groups of 64, 4 bits), and the sizes come from
// the same TextShape as the tensors. The mrope sections add up to 24 + 20 + 20 = 64, half of the
// head width of 128.
inline std::string configJson(const TextShape& s) {
  const auto n = [](std::int64_t v) { return std::to_string(v); };
  return "{\"model_type\": \"qwen3_vl\", \"image_token_id\": 151655, \"video_token_id\": 151656,"
         " \"vision_start_token_id\": 151652, \"vision_end_token_id\": 151653,"
         " \"quantization\": {\"group_size\": 64, \"bits\": 4, \"mode\": \"affine\"},"
         " \"text_config\": {\"hidden_size\": " +
         n(s.hidden) + ", \"num_hidden_layers\": " + n(s.layers) +
         ", \"num_attention_heads\": " + n(s.queryHeads) + ", \"num_key_value_heads\": " + n(s.kvHeads) +
         ", \"head_dim\": " + n(s.headDim) + ", \"intermediate_size\": " + n(s.intermediate) +
         ", \"vocab_size\": " + n(kVocab) +
         ", \"rms_norm_eps\": 1e-06, \"rope_theta\": 5000000, \"max_position_embeddings\": 262144,"
         " \"rope_scaling\": {\"rope_type\": \"default\", \"mrope_interleaved\": true, \"mrope_section\": "
         "[24, 20, 20]},"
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

  detail::writeSafetensors(folder / "model.safetensors", detail::textTensors(shape));
  // Reached only if writeSafetensors() did not throw, so an interrupted run leaves no stamp and
  // the next call writes the files again.
  std::ofstream(stamp) << "ok\n";
  return folder;
}

// The whole model for `shape` below `root`: the text weights of randomModelFolder(), the vision tower in
// the shapes of the real config.json, and the real model's small files (from the folder of that model
// below `modelFiles`) and tokenizer.json copied in. Written when missing or incomplete.
inline std::filesystem::path randomVisionModelFolder(const std::filesystem::path& root,
                                                     const TextShape& shape,
                                                     const std::filesystem::path& modelFiles,
                                                     const std::filesystem::path& tokenizerFile) {
  const auto realFiles = modelFiles / shape.realFolder;
  // A prefix of its own keeps this folder apart from the text-only one of the same shape.
  const auto folder = root / ("random-vl-" + shape.name);
  const auto stamp = folder / "complete";
  if (std::filesystem::exists(stamp)) return folder;
  const nlohmann::json config = readConfigFile(realFiles / "config.json");
  const auto& text = config.at("text_config");
  // The copied config.json must describe the generated tensors. Passing the 2B shape with the 4B
  // files stops here at 2048 against 2560, before anything is written; a missing key throws as
  // well.
  if (text.at("hidden_size") != shape.hidden || text.at("num_hidden_layers") != shape.layers ||
      text.at("num_attention_heads") != shape.queryHeads || text.at("num_key_value_heads") != shape.kvHeads ||
      text.at("head_dim") != shape.headDim || text.at("intermediate_size") != shape.intermediate ||
      text.at("vocab_size") != kVocab)
    throw std::runtime_error((realFiles / "config.json").string() + " does not describe the " + shape.name +
                             " shapes");

  std::filesystem::create_directories(folder);
  // Overwriting lets a folder left by an interrupted run be filled again. Subfolders are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(realFiles))
    if (entry.is_regular_file())
      std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  // Copied after the small files, so this tokenizer wins over one of the same name among them.
  std::filesystem::copy_file(tokenizerFile, folder / "tokenizer.json",
                             std::filesystem::copy_options::overwrite_existing);

  auto tensors = detail::textTensors(shape);
  for (auto& tensor : detail::visionTensors(VisionConfig::parse(config)))
    tensors.push_back(std::move(tensor));
  // Text and vision tensors share one file and one run of offsets, so they have to be joined
  // before this call.
  detail::writeSafetensors(folder / "model.safetensors", tensors);
  std::ofstream(stamp) << "ok\n";
  return folder;
}

}  // namespace tavimond::vlm::bench
