#pragma once

#include <filesystem>

namespace tavimond::testing {

// Copies the tiny random model of the reference data, with the real tokenizer, into `folder`
// (created when missing); returns `folder`.
std::filesystem::path copyTinyModel(const std::filesystem::path& folder);

}  // namespace tavimond::testing
