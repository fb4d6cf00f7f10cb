#pragma once

// A runtime whose answers are scripted: each conversation streams the next script's chunks. It counts
// loads and cache clears, and can fail a load or a stream.

#include "engine/captioner/vision_runtime.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavimond::testing {

struct Script {
  std::vector<std::string> chunks;
  bool failAtEnd = false;  // the stream ends with an error after its chunks
};

class ScriptedRuntime : public VisionRuntime {
 public:
  struct Counters {
    std::atomic<int> loads{0};
    std::atomic<int> clears{0};
    std::atomic<int> cancels{0};
    std::atomic<int> synchronizes{0};
    std::atomic<int> conversations{0};
    std::size_t cacheLimit = 0;
  };

  std::shared_ptr<LoadedVisionModel> load(const std::filesystem::path& folder) override;
  void setBufferCacheLimit(std::size_t bytes) override { counters.cacheLimit = bytes; }
  void clearBufferCache() override { ++counters.clears; }

  void push(Script script) {
    std::lock_guard lock(mutex);
    scripts.push_back(std::move(script));
  }
  Script next() {
    std::lock_guard lock(mutex);
    if (scripts.empty()) return Script{{"Title: Harbour\nKeywords: sea, boat, harbour"}, false};
    Script s = std::move(scripts.front());
    scripts.pop_front();
    return s;
  }

  Counters counters;
  bool failLoads = false;
  std::vector<std::filesystem::path> loadedFolders;
  vlm::GenerationSettings lastSettings;
  int lastResizeMaxSide = 0;
  std::string lastPrompt;
  std::mutex mutex;
  std::deque<Script> scripts;
};

}  // namespace tavimond::testing
