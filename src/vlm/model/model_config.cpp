/*
 * Turns config.json into a ModelConfig in two stages. readConfigFile() limits size and nesting
 * before it parses the text; ModelConfig::parse() then reads the fields and checks how they
 * relate, so it also works on JSON already in memory. The text settings are parsed first, since
 * the DeepStack check needs the layer count. Values that fail these checks are reported as
 * ModelConfigError.
 */
#include "vlm/model/model_config.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vlm/weights/model_file.hpp"

namespace tavimond::vlm {
namespace {

[[noreturn]] void fail(const std::string& what) { throw ModelConfigError("config.json: " + what); }

// A JSON null counts as missing. The result refers into `object`, which must outlive it.
const nlohmann::json& member(const nlohmann::json& object, const char* key, const char* where) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) fail(std::string(where) + "." + key + " is missing");
  return *it;
}

std::int64_t positiveInt(const nlohmann::json& object, const char* key, const char* where) {
  const auto& value = member(object, key, where);
  // A number written as 4096.0 is a float to the JSON library and is refused. An unsigned value
  // above the signed 64-bit range converts to a negative one and fails here too.
  if (!value.is_number_integer() || value.get<std::int64_t>() <= 0)
    fail(std::string(where) + "." + key + " is not a positive integer");
  return value.get<std::int64_t>();
}

double positiveNumber(const nlohmann::json& object, const char* key, const char* where) {
  const auto& value = member(object, key, where);
  if (!value.is_number() || !(value.get<double>() > 0) || !std::isfinite(value.get<double>()))
    fail(std::string(where) + "." + key + " is not a positive number");
  return value.get<double>();
}

// An absent or non-integer value gives -1, which matches no vocabulary id. An integer outside the
// TokenId range is an error instead, tested before the narrowing cast could change it.
TokenId optionalTokenId(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return -1;
  const auto id = it->get<std::int64_t>();
  if (id < 0 || id > std::numeric_limits<TokenId>::max()) fail(std::string(key) + " is out of range");
  return static_cast<TokenId>(id);
}

TextConfig parseText(const nlohmann::json& text) {
  constexpr const char* where = "text_config";
  TextConfig c;
  c.hidden = positiveInt(text, "hidden_size", where);
  c.layers = positiveInt(text, "num_hidden_layers", where);
  c.queryHeads = positiveInt(text, "num_attention_heads", where);
  c.kvHeads = positiveInt(text, "num_key_value_heads", where);
  // Without head_dim the width is hidden / queryHeads, so 1024 over 16 heads gives 64. An explicit
  // head_dim need not match that quotient, so code must use queryWidth() rather than assume it
  // equals hidden. An explicit null fails instead of falling back.
  c.headDim = text.contains("head_dim") ? positiveInt(text, "head_dim", where) : c.hidden / c.queryHeads;
  c.intermediate = positiveInt(text, "intermediate_size", where);
  c.vocab = positiveInt(text, "vocab_size", where);
  c.rmsNormEps = static_cast<float>(positiveNumber(text, "rms_norm_eps", where));
  c.maxPositions = text.contains("max_position_embeddings")
                       ? positiveInt(text, "max_position_embeddings", where)
                       : std::int64_t{1} << 20;
  // Each key/value head serves a whole group of query heads, 16 over 8 giving groups of 2. This
  // also keeps kvHeads from exceeding queryHeads, which is why the range check below does not list
  // it.
  if (c.queryHeads % c.kvHeads != 0) fail("num_attention_heads is not a multiple of num_key_value_heads");
  // Rotation works on pairs of values, so headDim / 2 has to be exact.
  if (c.headDim % 2 != 0) fail("head_dim is odd");
  // With these limits the products of sizes stay far from 64-bit overflow: queryHeads * headDim is
  // at most 2^24.
  if (c.hidden > (std::int64_t{1} << 20) || c.headDim > 4096 || c.queryHeads > 4096 ||
      c.intermediate > (std::int64_t{1} << 22) || c.vocab > (std::int64_t{1} << 24) || c.layers > 1024)
    fail("text_config sizes are out of range");

  // Newer files spell the rotary settings rope_parameters; both may carry rope_theta.
  const nlohmann::json* rope = nullptr;
  // The last match wins, so rope_parameters replaces rope_scaling when both are objects, and
  // mrope_section is then looked up only there.
  for (const char* key : {"rope_scaling", "rope_parameters"})
    if (text.contains(key) && text[key].is_object()) rope = &text[key];
  if (text.contains("rope_theta"))
    c.ropeTheta = positiveNumber(text, "rope_theta", where);
  else if (rope != nullptr && rope->contains("rope_theta"))
    c.ropeTheta = positiveNumber(*rope, "rope_theta", "rope_parameters");
  else
    fail("text_config.rope_theta is missing");

  const std::int64_t half = c.headDim / 2;
  if (rope != nullptr && rope->contains("mrope_section")) {
    const auto& section = (*rope)["mrope_section"];
    if (!section.is_array() || section.size() != 3) fail("mrope_section is not a list of three numbers");
    for (std::size_t i = 0; i < 3; ++i) {
      if (!section[i].is_number_integer() || section[i].get<std::int64_t>() < 0)
        fail("mrope_section has a bad entry");
      c.mropeSection[i] = section[i].get<std::int64_t>();
    }
    // When a section is given without this flag the layout is chunked, although the field's own
    // default is true.
    c.mropeInterleaved = rope->value("mrope_interleaved", false);
  } else {
    // All frequencies follow t. The interleaved flag keeps its default of true, which does no
    // harm: with empty h and w sections both layouts pick t throughout.
    c.mropeSection = {half, 0, 0};  // plain rotary positions
  }
  // Each entry is checked on its own first: two huge entries must not wrap to a valid sum.
  for (const std::int64_t part : c.mropeSection)
    if (part > half) fail("mrope_section does not sum to head_dim / 2");
  if (c.mropeSection[0] + c.mropeSection[1] + c.mropeSection[2] != half)
    fail("mrope_section does not sum to head_dim / 2");
  // Interleaving gives h every third frequency from 1 and w every third from 2. With half = 64, a
  // section of 20 needs 60 and fits; 22 would need index 64 or beyond and come up short.
  if (c.mropeInterleaved && 3 * std::max(c.mropeSection[1], c.mropeSection[2]) > half)
    fail("mrope_section does not fit the interleaved layout");
  return c;
}

}  // namespace

// Unusable entries are skipped silently, unlike in optionalTokenId(). First-seen order is kept.
void appendTokenIds(const nlohmann::json& value, std::vector<TokenId>& ids) {
  const auto add = [&ids](const nlohmann::json& item) {
    if (!item.is_number_integer()) return;
    const auto id = item.get<std::int64_t>();
    if (id < 0 || id > std::numeric_limits<TokenId>::max()) return;
    if (std::find(ids.begin(), ids.end(), static_cast<TokenId>(id)) == ids.end())
      ids.push_back(static_cast<TokenId>(id));
  };
  if (value.is_array()) {
    for (const auto& item : value) add(item);
  } else {
    add(value);
  }
}

ModelConfig ModelConfig::parse(const nlohmann::json& config) {
  if (!config.is_object()) fail("not a JSON object");
  ModelConfig c;
  // Older single-model files keep the text settings at the top level.
  const nlohmann::json& text = config.contains("text_config") ? config["text_config"] : config;
  if (!text.is_object()) fail("text_config is not an object");
  c.text = parseText(text);
  c.imageTokenId = optionalTokenId(config, "image_token_id");
  c.videoTokenId = optionalTokenId(config, "video_token_id");
  c.visionStartTokenId = optionalTokenId(config, "vision_start_token_id");
  c.visionEndTokenId = optionalTokenId(config, "vision_end_token_id");
  if (config.contains("vision_config") && config["vision_config"].is_object()) {
    // value() returns a copy, which the const reference keeps alive through the loop.
    const auto& indexes = config["vision_config"].value("deepstack_visual_indexes", nlohmann::json::array());
    if (!indexes.is_array()) fail("deepstack_visual_indexes is not a list");
    for (const auto& index : indexes) {
      if (!index.is_number_integer() || index.get<std::int64_t>() < 0)
        fail("deepstack_visual_indexes has a bad entry");
      c.deepstackVisualIndexes.push_back(index.get<std::int64_t>());
    }
    if (static_cast<std::int64_t>(c.deepstackVisualIndexes.size()) > c.text.layers)
      fail("more DeepStack features than decoder layers");
  }
  // When the text settings are the top level itself, both calls read the same entry; the duplicate
  // test in appendTokenIds() makes the second one add nothing.
  if (config.contains("eos_token_id")) appendTokenIds(config["eos_token_id"], c.eosTokenIds);
  if (text.contains("eos_token_id")) appendTokenIds(text["eos_token_id"], c.eosTokenIds);
  return c;
}

nlohmann::json readConfigFile(const std::filesystem::path& path) {
  std::optional<std::string> text;
  try {
    text = readModelFile(path.parent_path(), path.filename(), kMaxConfigFileBytes);
  } catch (const ModelFileError& error) {
    throw ModelConfigError(error.what(), error.errorKind(), error.detail());
  }
  if (!text) throw ModelConfigError(path.string() + ": the file is missing", ErrorKind::notFound);
  // Checked on the raw text, so a too deeply nested document never reaches the parser.
  if (!jsonNestingWithin(*text, kMaxConfigNesting))
    throw ModelConfigError(path.string() + ": nested deeper than " + std::to_string(kMaxConfigNesting) +
                           " levels");
  // The false argument turns off parse exceptions; a syntax error yields a discarded value, caught
  // on the next line.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) throw ModelConfigError(path.string() + ": not a JSON object");
  return json;
}

ModelConfig ModelConfig::load(const std::filesystem::path& folder) {
  // Kept outside the try so that the error kind and detail of a failed read reach the caller
  // unchanged.
  const auto json = readConfigFile(folder / "config.json");
  try {
    return parse(json);
  } catch (const ModelConfigError& error) {
    // parse() messages already begin with "config.json: ", so putting the folder in front
    // completes the path.
    throw ModelConfigError(folder.string() + "/" + error.what());
  }
}

}  // namespace tavimond::vlm
