#include "support/tiny_model.hpp"

#include "support/temp_dir.hpp"

namespace tavimond::testing {

std::filesystem::path copyTinyModel(const std::filesystem::path& folder) {
  const auto golden = sharedDir() / "vlm-golden";
  std::filesystem::create_directories(folder);
  for (const auto& file : std::filesystem::directory_iterator(golden / "case-a/model-a")) {
    std::filesystem::copy_file(file.path(), folder / file.path().filename());
  }
  std::filesystem::copy_file(golden / "tokenizer/tokenizer.json", folder / "tokenizer.json");
  return folder;
}

}  // namespace tavimond::testing
