#pragma once

// Reads tokenizer.json. The vocabulary and the merges (nearly all of the file's 11 MB) stream straight
// into the BPE model; the small rest (normalizer, pre-tokenizer, added tokens, ...) becomes a JSON tree.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "vlm/tokenizer/bpe_model.hpp"

namespace tavimond::vlm {

struct TokenizerFile {
  BpeModel model;
  nlohmann::json rest;  // the whole file except model.vocab and model.merges
};

// Limits far above real files (about 11 MB, a few thousand values besides the vocabulary and merges,
// nested a few levels), so that a hostile file cannot flood memory.
inline constexpr std::size_t kMaxTokenizerFileBytes = std::size_t{32} << 20;
inline constexpr std::size_t kMaxTokenizerTreeValues = 200'000;
inline constexpr std::size_t kMaxTokenizerNesting = 64;

// Throws TokenizerError (missingFile, malformedFile: also for a file that is not a regular file inside
// its folder or passes a limit above).
TokenizerFile readTokenizerFile(const std::filesystem::path& path);

}  // namespace tavimond::vlm
