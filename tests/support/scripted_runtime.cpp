/*
 * Plays back scripts in place of a real model and notes what the caller asked for. load() yields a
 * model, openConversation() takes the next script from the runtime's queue, and nextChunk() hands
 * out its chunks in order. Counters and last-seen arguments gather in the runtime, which models
 * and conversations hold by plain reference, so it must outlive them.
 */
#include "support/scripted_runtime.hpp"

namespace tavimond::testing {
namespace {

class ScriptedConversation : public Conversation {
 public:
  ScriptedConversation(ScriptedRuntime& runtime, Script script)
      : runtime_(runtime), script_(std::move(script)) {}
  void start(const std::string& prompt, const image::Bitmap&) override { runtime_.lastPrompt = prompt; }
  std::optional<std::string> nextChunk(std::stop_token stop) override {
    if (stop.stop_requested()) return std::nullopt;
    if (next_ < script_.chunks.size()) return script_.chunks[next_++];
    // Comes after the last chunk and again on further calls, as next_ stays at the end; a stop
    // request is looked at first and ends the stream without this error.
    if (script_.failAtEnd) throw std::runtime_error("the stream broke");
    return std::nullopt;
  }
  void cancel() override { ++runtime_.counters.cancels; }
  void synchronize() override { ++runtime_.counters.synchronizes; }

 private:
  ScriptedRuntime& runtime_;
  Script script_;
  std::size_t next_ = 0;
};

class ScriptedModel : public LoadedVisionModel {
 public:
  explicit ScriptedModel(ScriptedRuntime& runtime) : runtime_(runtime) {}
  std::unique_ptr<Conversation> openConversation(const vlm::GenerationSettings& settings,
                                                 int resizeMaxSide) override {
    ++runtime_.counters.conversations;
    runtime_.lastSettings = settings;
    runtime_.lastResizeMaxSide = resizeMaxSide;
    return std::make_unique<ScriptedConversation>(runtime_, runtime_.next());
  }
  PreparedTokens prepare(const std::string&, const image::Bitmap&, int) override {
    return PreparedTokens{{1, 2, 9, 9, 9, 3}, {{1, 4, 6}}};
  }
  std::string decode(const std::vector<std::int32_t>& ids, bool) override {
    std::string out;
    for (auto id : ids) out += id == 9 ? "<|image_pad|>" : "<" + std::to_string(id) + ">";
    return out;
  }

 private:
  ScriptedRuntime& runtime_;
};

}  // namespace

std::shared_ptr<LoadedVisionModel> ScriptedRuntime::load(const std::filesystem::path& folder) {
  ++counters.loads;
  loadedFolders.push_back(folder);
  // Comes after the counting, so a failed load still shows in loads and loadedFolders.
  if (failLoads) throw std::runtime_error("weights are damaged");
  return std::make_shared<ScriptedModel>(*this);
}

}  // namespace tavimond::testing
