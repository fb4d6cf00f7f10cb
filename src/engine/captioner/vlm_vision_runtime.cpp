/*
 * Adapts the vlm library to the interfaces the captioning engine talks to. A VlmRuntime owns one
 * Shared, the thread pool and scratch pool, and passes it to each model it loads, which passes it
 * on to its conversations. A conversation turns the prompt and picture into a prepared input,
 * starts a generation from it and then hands out its text piece by piece. start must come first:
 * until it has made a generation, the stream is already at its end and cancel and synchronize do
 * nothing.
 */
#include "engine/captioner/vlm_vision_runtime.hpp"

#include "vlm/pipeline/vision_language_model.hpp"
#include "vlm/runtime/scratch_pool.hpp"
#include "vlm/runtime/thread_pool.hpp"

#include <stop_token>

namespace tavimond {
namespace {

vlm::RgbImage rgb(const image::Bitmap& bitmap) {
  return vlm::RgbImage{bitmap.width, bitmap.height, bitmap.rgb};
}

// A context holds plain pointers into this object, so whoever works with one must keep the Shared
// alive; models and conversations do so by shared_ptr.
struct Shared {
  vlm::ThreadPool threads;
  vlm::ScratchPool scratch;
  vlm::KernelContext context() { return vlm::KernelContext{&threads, &scratch}; }
};

class VlmConversation : public Conversation {
 public:
  VlmConversation(std::shared_ptr<const vlm::VisionLanguageModel> model, std::shared_ptr<Shared> shared,
                  vlm::GenerationSettings settings, int side)
      : model_(std::move(model)), shared_(std::move(shared)), settings_(std::move(settings)), side_(side) {}
  // The generation goes first, while the model and the pools it was started with are still held.
  ~VlmConversation() override { generation_.reset(); }

  void start(const std::string& prompt, const image::Bitmap& picture) override {
    const vlm::RgbImage image = rgb(picture);
    vlm::PreparedInput input = model_->prepare(shared_->context(), prompt, &image, side_);
    generation_ = model_->generate(shared_->context(), std::move(input), settings_);
  }

  std::optional<std::string> nextChunk(std::stop_token stop) override {
    if (!generation_) return std::nullopt;
    // A stop requested before this call runs the callback right here, so next is then asked of a
    // generation already cancelled. Leaving the function removes the callback, so a later stop
    // request does not reach it.
    std::stop_callback onStop(stop, [this] { generation_->cancel(); });
    while (auto chunk = generation_->next()) {
      // An empty chunk is skipped, as no value is what marks the end.
      if (!chunk->text.empty()) return std::move(chunk->text);
    }
    return std::nullopt;
  }

  void cancel() override {
    if (generation_) generation_->cancel();
  }
  void synchronize() override {
    if (generation_) generation_->synchronize();
  }

 private:
  std::shared_ptr<const vlm::VisionLanguageModel> model_;
  std::shared_ptr<Shared> shared_;
  vlm::GenerationSettings settings_;
  int side_;
  std::unique_ptr<vlm::Generation> generation_;
};

class VlmModel : public LoadedVisionModel {
 public:
  VlmModel(std::shared_ptr<const vlm::VisionLanguageModel> model, std::shared_ptr<Shared> shared)
      : model_(std::move(model)), shared_(std::move(shared)) {}

  std::unique_ptr<Conversation> openConversation(const vlm::GenerationSettings& settings,
                                                 int resizeMaxSide) override {
    return std::make_unique<VlmConversation>(model_, shared_, settings, resizeMaxSide);
  }

  PreparedTokens prepare(const std::string& prompt, const image::Bitmap& picture,
                         int resizeMaxSide) override {
    const vlm::RgbImage image = rgb(picture);
    vlm::PreparedInput input = model_->prepare(shared_->context(), prompt, &image, resizeMaxSide);
    PreparedTokens out;
    out.tokenIds.assign(input.prompt.tokens.begin(), input.prompt.tokens.end());
    if (input.grid) out.imageGrids.push_back({input.grid->t, input.grid->h, input.grid->w});
    return out;
  }

  std::string decode(const std::vector<std::int32_t>& ids, bool keepSpecialTokens) override {
    // The tokenizer's flag has the opposite sense, so it is negated.
    return model_->tokenizer().decode(ids, !keepSpecialTokens);
  }

 private:
  std::shared_ptr<const vlm::VisionLanguageModel> model_;
  std::shared_ptr<Shared> shared_;
};

class VlmRuntime : public VisionRuntime {
 public:
  std::shared_ptr<LoadedVisionModel> load(const std::filesystem::path& folder) override {
    std::shared_ptr<const vlm::VisionLanguageModel> model = vlm::VisionLanguageModel::load(folder);
    return std::make_shared<VlmModel>(std::move(model), shared_);
  }
  void setBufferCacheLimit(std::size_t bytes) override { shared_->scratch.setCapBytes(bytes); }
  void clearBufferCache() override { shared_->scratch.clear(); }

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace

std::shared_ptr<VisionRuntime> vlmVisionRuntime() {
  static const std::shared_ptr<VisionRuntime> runtime = std::make_shared<VlmRuntime>();
  return runtime;
}

}  // namespace tavimond
