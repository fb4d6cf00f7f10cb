#pragma once

// The captioning engine: one photo in, one Suggestion out, by a local vision-language model. It keeps
// at most one model in memory, loads catalog models from the store on demand, stops the model early
// when its keyword list stalls, and unloads the model after a while without use.
//
// Calls may come from several threads. The engine's state is guarded by a mutex that is never held
// while a model loads or an answer streams, so `unload()` during a caption empties the engine at once
// while the running caption finishes with the model it started with.

#include "core/base/error.hpp"
#include "core/base/scheduler.hpp"
#include "core/image/thumbnail.hpp"
#include "core/models/model_store.hpp"
#include "core/suggest/caption_prompt.hpp"
#include "core/suggest/suggestion.hpp"
#include "engine/captioner/vision_runtime.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace tavimond {

class Captioner : public std::enable_shared_from_this<Captioner> {
 public:
  // The settings a caption may change; the defaults are the runtime's.
  struct Sampling {
    float temperature = vlm::SamplingSettings{}.temperature;
    float topP = vlm::SamplingSettings{}.topP;
    int topK = static_cast<int>(vlm::SamplingSettings{}.topK);
    std::optional<float> presencePenalty = vlm::SamplingSettings{}.presencePenalty;
    std::optional<float> repetitionPenalty = vlm::SamplingSettings{}.repetitionPenalty;
    int maxTokens = static_cast<int>(vlm::GenerationSettings{}.maxTokens);

    bool operator==(const Sampling&) const = default;
  };

  struct Result {
    Suggestion suggestion;
    std::string raw;  // the answer as kept: cut before its last comma when generation stopped early
    double seconds = 0;
  };

  class Failure : public Error {
   public:
    enum class Kind { notInstalled, unreadableImage, noAnswer, outOfProportion };
    Failure(Kind kind, std::string text);
    // The photo, `width` x `height` pixels as the user sees it, is too narrow or too wide for the model.
    static Failure outOfProportion(const std::string& file, std::int64_t width, std::int64_t height);
    static ErrorKind errorKindOf(Kind kind);
    Kind kind() const { return kind_; }
    // The model's name, the photo's file name, or the kept answer.
    const std::string& text() const { return text_; }

   private:
    Failure(Kind kind, std::string text, const std::string& sentence);

    Kind kind_;
    std::string text_;
  };

  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The scratch-buffer cap every engine sets on the runtime when it is made.
  static constexpr std::size_t bufferCacheLimit = 512ull * 1024 * 1024;

  // The engine over a model store and a runtime. The clock and the scheduler that runs the idle
  // unload are injectable; by default the engine has a timer thread of its own.
  static std::shared_ptr<Captioner> create(ModelStore store, std::shared_ptr<VisionRuntime> runtime,
                                           Clock clock = {}, std::shared_ptr<Scheduler> scheduler = {});
  ~Captioner();
  Captioner(const Captioner&) = delete;
  Captioner& operator=(const Captioner&) = delete;

  Sampling sampling() const;
  void setSampling(const Sampling& sampling);
  double idleUnloadSeconds() const;
  void setIdleUnloadSeconds(double seconds);

  bool isLoaded(const VisionModel& model) const;
  // Makes the catalog model the loaded one (nothing happens when it already is). Throws Failure
  // (notInstalled) or the runtime's error; nothing is loaded after a failure.
  void load(const VisionModel& model);
  // Loads the model in `directory` under `model`'s identifier, always anew, without the store.
  void load(const std::filesystem::path& directory, const VisionModel& model);
  void unload();

  // Describes one photo. A stop request while the answer streams ends the stream as if it were
  // complete; the caption then goes on with the text received so far. Throws Failure or the runtime's
  // error. `maxSide` must be at least 1 and finite.
  Result caption(const std::filesystem::path& photo, const VisionModel& model,
                 const CaptionPrompt::Hints& hints, double maxSide, std::stop_token stop = {});

  // Diagnostics: the model input a caption would use, as text.
  std::string preparedPrompt(const std::filesystem::path& photo, const CaptionPrompt::Hints& hints,
                             double maxSide);

  // The image handed to the model: the photo's first image, upright, longer side at most maxSide.
  static std::optional<image::Bitmap> downscaled(const std::filesystem::path& photo, double maxSide);

  // Unloads when idleUnloadSeconds - 1 seconds or more have passed since the last generation.
  void unloadIfIdle();
  // True while an idle unload is waiting.
  bool idleUnloadPending() const;

 private:
  Captioner(ModelStore store, std::shared_ptr<VisionRuntime> runtime, Clock clock,
            std::shared_ptr<Scheduler> scheduler);

  std::shared_ptr<LoadedVisionModel> loadedModel() const;
  void install(const VisionModel& model, std::shared_ptr<LoadedVisionModel> fresh);
  // Empties the engine; the returned model is released by the caller outside the lock.
  std::shared_ptr<LoadedVisionModel> dropLoaded(std::unique_lock<std::mutex>& lock);
  void cancelIdleTask(std::unique_lock<std::mutex>& lock);
  void scheduleIdleUnload();
  // `id` is read under the lock: the task may start before its id is stored.
  void idleTaskRan(const Scheduler::TaskId& id);

  const ModelStore store_;
  const std::shared_ptr<VisionRuntime> runtime_;
  const Clock clock_;
  const std::shared_ptr<Scheduler> scheduler_;

  mutable std::mutex mutex_;
  std::string loadedID_;
  std::shared_ptr<LoadedVisionModel> loaded_;
  std::chrono::steady_clock::time_point lastUse_;
  Scheduler::TaskId idleTask_ = 0;  // 0: no idle unload waiting
  double idleUnloadSeconds_ = 300;
  Sampling sampling_;
};

}  // namespace tavimond
