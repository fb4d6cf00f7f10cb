/*
 * Reduces the pre-tokenizer settings of tokenizer.json to the single regular expression that split
 * runs. The pattern is either the built-in one of a ByteLevel step or the one a Split step
 * carries. Settings that would cut text differently are refused with a TokenizerError, since other
 * pieces would give other token ids.
 */
#include "vlm/tokenizer/pre_tokenizer.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include "vlm/tokenizer/tokenizer_error.hpp"

namespace tavimond::vlm {
namespace {

// The pattern of a ByteLevel step that splits by itself.
constexpr std::string_view kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

[[noreturn]] void unsupported(const std::string& what) {
  throw TokenizerError(TokenizerError::Kind::unsupported,
                       "Unsupported pre-tokenizer in tokenizer.json: " + what);
}

// A missing use_regex counts as true, so a ByteLevel step after a Split must turn it off
// explicitly to be accepted.
void checkByteLevel(const nlohmann::json& step, bool mayUseRegex, std::optional<std::string>& pattern) {
  if (step.value("add_prefix_space", false)) unsupported("ByteLevel with add_prefix_space");
  if (step.value("use_regex", true)) {
    if (!mayUseRegex) unsupported("ByteLevel with its own regex after a Split");
    pattern = std::string(kByteLevelPattern);
  }
}

}  // namespace

PreTokenizer PreTokenizer::fromConfig(const nlohmann::json& config) {
  if (!config.is_object()) unsupported("none");
  std::optional<std::string> pattern;
  const std::string type = config.value("type", "");
  if (type == "ByteLevel") {
    checkByteLevel(config, true, pattern);
  } else if (type == "Sequence" && config.contains("pretokenizers") && config["pretokenizers"].is_array()) {
    const auto& steps = config["pretokenizers"];
    // The size test comes first, so that both steps exist when they are read.
    if (steps.size() != 2 || steps[0].value("type", "") != "Split" ||
        steps[1].value("type", "") != "ByteLevel")
      unsupported("a sequence other than Split then ByteLevel");
    const auto& split = steps[0];
    // "Isolated" makes each match a piece of its own, as split does. A missing behaviour is
    // refused, while a missing invert counts as false.
    if (split.value("behavior", "") != "Isolated" || split.value("invert", false))
      unsupported("Split behaviour");
    // Each key is tested before it is read, because operator[] on a const json requires the key to
    // exist.
    if (!split.contains("pattern") || !split["pattern"].contains("Regex") ||
        !split["pattern"]["Regex"].is_string())
      unsupported("Split without a regex");
    pattern = split["pattern"]["Regex"].get<std::string>();
    checkByteLevel(steps[1], false, pattern);
  } else {
    unsupported(type.empty() ? config.dump() : type);
  }
  try {
    // ICU reads \s as the Unicode White_Space property, as tokenizer patterns mean it.
    return PreTokenizer(text::Regex(*pattern));
  } catch (const std::invalid_argument& e) {
    throw TokenizerError(TokenizerError::Kind::malformedFile,
                         "The split pattern of tokenizer.json does not compile.", e.what());
  }
}

}  // namespace tavimond::vlm
