#include "engine/captioner/vlm_vision_runtime.hpp"

#include <stdexcept>

namespace tavimond {
namespace {

// Until the vision half of the runtime is built in, a model folder cannot be loaded for captions.
class UnavailableRuntime : public VisionRuntime {
 public:
  std::shared_ptr<LoadedVisionModel> load(const std::filesystem::path&) override {
    throw std::runtime_error("this build cannot run vision models yet.");
  }
  void setBufferCacheLimit(std::size_t) override {}
  void clearBufferCache() override {}
};

}  // namespace

std::shared_ptr<VisionRuntime> vlmVisionRuntime() {
  static const std::shared_ptr<VisionRuntime> runtime = std::make_shared<UnavailableRuntime>();
  return runtime;
}

}  // namespace tavimond
