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
  std::filesystem::copy_file(realTokenizerFile(), folder / "tokenizer.json");
  return folder;
}

const std::filesystem::path& tinyModelFolder() {
  static const TempDir dir;
  static const std::filesystem::path folder = [] {
    const std::filesystem::path linked = dir / "tiny-model";
    std::filesystem::create_directories(linked);
    for (const auto& file : std::filesystem::directory_iterator(tinyModelFiles())) {
      std::filesystem::create_symlink(file.path(), linked / file.path().filename());
    }
    std::filesystem::create_symlink(realTokenizerFile(), linked / "tokenizer.json");
    return linked;
  }();
  return folder;
}

}  // namespace tavimond::testing
