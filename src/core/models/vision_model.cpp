/*
 * Builds the two catalog entries and picks between them. Each entry is a function-local static,
 * made on first use and unchanged afterwards. Its file list joins the shared files with its own,
 * and its summary is composed last because it quotes the total of that list. The vector behind all
 * holds copies of both entries, and named returns a further copy, so compare models by value or
 * identifier, not by address.
 */
#include "core/models/vision_model.hpp"

#include "core/models/byte_count.hpp"

namespace tavimond {
namespace {

// The ten files both repositories share byte for byte: tokenizer, chat template and processors.
std::vector<VisionModel::File> sharedFiles() {
  return {
      {"added_tokens.json", 707, "c0284b582e14987fbd3d5a2cb2bd139084371ed9acbae488829a1c900833c680"},
      {"chat_template.jinja", 5292, "3636d0f0bd6bef02654cdffdc447b79cb2cef8ab02cc75267345946291a489e4"},
      {"chat_template.json", 5502, "6f8a6a55027e3da5160105556cda5dd69f6423f1c32645f6730d32de7773d0c4"},
      {"merges.txt", 1671853, "8831e4f1a044471340f7c0a83d7bd71306a5b867e95fd870f74d0c5308a904d5"},
      {"preprocessor_config.json", 782, "93585062a80db5e8ca038efc7726a3e6411d9db948472d81d63c6303993be8c5"},
      {"special_tokens_map.json", 613, "76862e765266b85aa9459767e33cbaf13970f327a0e88d1c65846c2ddd3a1ecd"},
      {"tokenizer.json", 11422654, "aeb13307a71acd8fe81861d94ad54ab689df773318809eed3cbe794b4492dae4"},
      {"tokenizer_config.json", 5445, "81ec7bb9530159b326c0bef1d0b6c33d392090524014ea3f0123a3c1eb9c2af5"},
      {"video_preprocessor_config.json", 817,
       "59c5c9eb52182eb14c06ffb10ca9effd29adce5f238a95de23ca14a38dbd2cb1"},
      {"vocab.json", 2776833, "ca10d7e9fb3ed18575dd1e277a2579c16d108e32f27439684afa0e10b1440910"},
  };
}

// The shared files come first and the model's own after them: ten and four make fourteen for
// either entry. A name must not occur in both lists, since totalBytes would count it twice.
std::vector<VisionModel::File> withModelFiles(std::vector<VisionModel::File> modelFiles) {
  std::vector<VisionModel::File> files = sharedFiles();
  files.insert(files.end(), modelFiles.begin(), modelFiles.end());
  return files;
}

// The entry with its summary: the sentence and the size of its files as every other place shows a
// size ("About 3.11 GB."), so that the setup sheet gives one figure where it names the size twice.
VisionModel withSummary(VisionModel model, const std::string& sentence) {
  model.summary = sentence + " About " + byteCountText(model.totalBytes()) + ".";
  return model;
}

}  // namespace

// For the standard model the shared files give 15,890,498 bytes and its own four 3,093,839,431,
// together 3,109,729,929, which the summary shows as 3.11 GB.
std::int64_t VisionModel::totalBytes() const {
  std::int64_t total = 0;
  for (const File& file : files) total += file.size;
  return total;
}

const VisionModel& VisionModel::standard() {
  // The values are matched to the struct's fields by position, so a new field must be added at the
  // same place here and in small. Revision, sizes and digests belong together: after a change of
  // revision, isInstalled is false for folders whose marker holds the old one, and verify refuses
  // each file whose bytes differ from the listed digest. The empty summary is filled in by
  // withSummary.
  static const VisionModel model = withSummary(
      {
          "qwen3-vl-4b-instruct-4bit",
          "Standard (Qwen3-VL 4B)",
          "mlx-community/Qwen3-VL-4B-Instruct-4bit",
          "2fd8dacbdb8f1e54b8c005f081ec5bf79c56376b",
          {},
          16,
          withModelFiles({
              {"config.json", 7137, "07406d087dfb8a8849427a4da81bc9edd1dd942e518493629b5a983169b47820"},
              {"generation_config.json", 269,
               "8469742d1fce0de951c8909b26a2c0c0d8490837ce476efb114da9e0cefc4d44"},
              {"model.safetensors.index.json", 64742,
               "58a7841d7bff2548dd91577d216274a83cf1b500bc6a534b809d6c1b1707cf2b"},
              {"model.safetensors", 3093767283,
               "90eeb02604181dbcccd0a30a1f550a4a8928ca7dcbee4aee1449239306cfdfca"},
          }),
      },
      "Better descriptions and keywords.");
  return model;
}

const VisionModel& VisionModel::small() {
  // The 8 is this entry's own minimum and takes no part in recommended, which reads the standard
  // entry's figure only.
  static const VisionModel model = withSummary(
      {
          "qwen3-vl-2b-instruct-4bit",
          "Small (Qwen3-VL 2B)",
          "mlx-community/Qwen3-VL-2B-Instruct-4bit",
          "9c4f5209e57b31f4b9dfba735de3fb983739c9cc",
          {},
          8,
          withModelFiles({
              {"config.json", 7137, "6e992843f82cbaf02e8eae2f1c803f8a56f70951fa8a1f30fc1bf8d9ec2d7ec3"},
              {"generation_config.json", 269,
               "1e241830b48b397cb0900101421df5450baddc7adf01e5fc86b5615865f3bae4"},
              {"model.safetensors.index.json", 82780,
               "30ba24b1c93436450f2e202de402058ecea7417cf66785d4c73e52d1575e6d97"},
              {"model.safetensors", 1782040921,
               "4750d95a2162829e127a94e83ac350d498d02070aab216c4687da48804a06ffb"},
          }),
      },
      "Faster and lighter, for computers with 8 GB of memory.");
  return model;
}

const std::vector<VisionModel>& VisionModel::all() {
  static const std::vector<VisionModel> models{standard(), small()};
  return models;
}

std::optional<VisionModel> VisionModel::named(std::string_view id) {
  // The match is exact, case included. ModelStore::remove relies on it to refuse a folder that is
  // not named after a catalog entry.
  for (const VisionModel& model : all()) {
    if (model.id == id) return model;
  }
  return std::nullopt;
}

const VisionModel& VisionModel::recommended(std::uint64_t physicalMemory) {
  // 16 times 1,000,000,000 gives 16,000,000,000. A computer with 16 GiB has 17,179,869,184 bytes
  // and so stays above the threshold even when the system reports somewhat less. A memory size of
  // 0, meaning unknown, selects the small model.
  const std::uint64_t threshold = static_cast<std::uint64_t>(standard().minMemoryGB) * 1000000000ULL;
  return physicalMemory < threshold ? small() : standard();
}

}  // namespace tavimond
