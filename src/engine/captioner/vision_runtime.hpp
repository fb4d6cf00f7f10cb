#pragma once

// What the captioning engine needs of a vision-language-model runtime, and nothing more. The real
// runtime (src/vlm) is adapted to it in vlm_vision_runtime; tests script it.

#include "core/image/thumbnail.hpp"
#include "vlm/generate/generation.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tavimond {

// A model input as the runtime prepares it: the token ids and the patch grid (t, h, w) of each image.
struct PreparedTokens {
  std::vector<std::int32_t> tokenIds;
  std::vector<std::array<std::int64_t, 3>> imageGrids;
};

// One answer to one user turn, streamed as text chunks.
class Conversation {
 public:
  virtual ~Conversation() = default;
  // Starts answering the prompt about the image.
  virtual void start(const std::string& prompt, const image::Bitmap& image) = 0;
  // The next chunk of the answer, or none once it is complete (its end, or the token limit). A stop
  // request also ends the stream, as if the answer were complete. Throws on a runtime failure.
  virtual std::optional<std::string> nextChunk(std::stop_token stop) = 0;
  // Stops generating: the caller leaves the stream early.
  virtual void cancel() = 0;
  // Returns once nothing of this answer's work still runs.
  virtual void synchronize() = 0;
};

// A model in memory; any number of conversations can use it one after another.
class LoadedVisionModel {
 public:
  virtual ~LoadedVisionModel() = default;
  // `resizeMaxSide`: the image is scaled to fit inside this square (enlarged when smaller).
  virtual std::unique_ptr<Conversation> openConversation(const vlm::GenerationSettings& settings,
                                                         int resizeMaxSide) = 0;
  // Diagnostics: the input a caption would hand the model, and token ids as text.
  virtual PreparedTokens prepare(const std::string& prompt, const image::Bitmap& image,
                                 int resizeMaxSide) = 0;
  virtual std::string decode(const std::vector<std::int32_t>& ids, bool keepSpecialTokens) = 0;
};

class VisionRuntime {
 public:
  virtual ~VisionRuntime() = default;
  // Loads the model in the folder (configuration, tokenizer, chat template, weights), from the folder
  // alone. Throws on failure.
  virtual std::shared_ptr<LoadedVisionModel> load(const std::filesystem::path& folder) = 0;
  // The runtime's pool of scratch buffers, shared by the whole process.
  virtual void setBufferCacheLimit(std::size_t bytes) = 0;
  virtual void clearBufferCache() = 0;
};

}  // namespace tavimond
