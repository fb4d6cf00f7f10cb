#pragma once

// Reads tokenizer.json. The vocabulary and the merges (nearly all of the file's 11 MB) stream straight
// into the BPE model; the small rest (normalizer, pre-tokenizer, added tokens, ...) becomes a JSON tree.

#include <filesystem>
#include <nlohmann/json.hpp>

#include "vlm/tokenizer/bpe_model.hpp"

namespace tavimond::vlm {

struct TokenizerFile {
  BpeModel model;
  nlohmann::json rest;  // the whole file except model.vocab and model.merges
};

// Throws TokenizerError (missingFile, malformedFile).
TokenizerFile readTokenizerFile(const std::filesystem::path& path);

}  // namespace tavimond::vlm
