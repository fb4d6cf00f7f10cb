#pragma once

// Ports of the application model that the benchmarks never expect to be used: no model is loaded, no
// panel is answered, nothing is logged.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/model/prompter.hpp"
#include "app/model/sys_log.hpp"
#include "engine/captioner/vision_runtime.hpp"

namespace tavimond::bench {

class NoRuntime final : public VisionRuntime {
 public:
  std::shared_ptr<LoadedVisionModel> load(const std::filesystem::path&) override { std::abort(); }
  void setBufferCacheLimit(std::size_t) override {}
  void clearBufferCache() override {}
};

class NoPrompter final : public app::Prompter {
 public:
  std::vector<std::filesystem::path> open(const app::OpenPanel&) override { return {}; }
  app::AlertAnswer ask(const app::Alert&) override { return {}; }
};

class NoLog final : public app::SysLog {
 public:
  void error(std::string_view) override {}
};

}  // namespace tavimond::bench
