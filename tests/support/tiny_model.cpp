/*
 * Puts together a complete model folder from the stored tiny model and the real tokenizer file,
 * either where the caller asks or once per process.
 */
#include "support/tiny_model.hpp"

#include "support/temp_dir.hpp"

namespace tavimond::testing {
namespace {

std::filesystem::path tinyModelFiles() { return testDataDir() / "tiny-model" / "model"; }

}  // namespace

std::filesystem::path realTokenizerFile() { return TAVIMOND_REFERENCE_TOKENIZER; }

std::filesystem::path copyTinyModel(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (const auto& file : std::filesystem::directory_iterator(tinyModelFiles())) {
    std::filesystem::copy_file(file.path(), folder / file.path().filename());
  }
  // copy_file throws when the target exists, so `folder` must not hold these files yet.
  std::filesystem::copy_file(realTokenizerFile(), folder / "tokenizer.json");
  return folder;
}

const std::filesystem::path& tinyModelFolder() {
  // Built before `folder` and removed at process exit.
  static const TempDir dir;
  // A copy, not links: a model folder's files may not lead outside it.
  static const std::filesystem::path folder = copyTinyModel(dir / "tiny-model");
  return folder;
}

}  // namespace tavimond::testing
