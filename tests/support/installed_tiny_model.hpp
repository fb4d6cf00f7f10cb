#pragma once

// The tiny model installed where the program looks for the catalog's small model, for tests of the
// program and its windows (they link the model store's area).

#include <filesystem>

#include "core/fs/atomic_file.hpp"
#include "core/models/vision_model.hpp"
#include "support/tiny_model.hpp"

namespace tavimond::testing {

// Copies the tiny model into `models` (the application's Models folder) as the small catalog model, with
// the completion mark the model store trusts; returns the model's folder.
inline std::filesystem::path installTinyModelAsSmall(const std::filesystem::path& models) {
  const auto folder = copyTinyModel(models / VisionModel::small().id);
  fs::writeFileAtomically(folder / ".complete", VisionModel::small().revision);
  return folder;
}

}  // namespace tavimond::testing
