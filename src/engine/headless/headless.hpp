#pragma once

// Describing and checking photos without a window, as JSON-ready values: what `--describe`, `--check`
// and the assistant server print or return.

#include "core/app_support/app_folders.hpp"
#include "core/json/json_writer.hpp"
#include "core/models/vision_model.hpp"
#include "core/photo/photo_info.hpp"
#include "core/places/place_finder.hpp"
#include "core/suggest/caption_prompt.hpp"
#include "engine/captioner/vision_runtime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavimond::Headless {

struct Options {
  VisionModel model;
  std::optional<std::filesystem::path> modelDirectory;  // load from here instead of the model store
  bool check = true;                                    // add the photo checks to each entry
  bool rank = true;                                     // rank keywords with the learned memory
};

// Called before each photo with its index (from 0) and the number of photos.
using Progress = std::function<void(std::int64_t index, std::int64_t count)>;

// Describes the photos one after another with a fresh engine. Never fails: a model that cannot be
// loaded gives {"model", "error", "results": []}, a photo that fails gives its own "error".
// `runtime` defaults to the program's own model runtime.
json::Value describe(const std::vector<std::filesystem::path>& photos, const Options& options,
                     const AppFolders& folders, const PlaceFinder& places, const Progress& progress = {},
                     std::shared_ptr<VisionRuntime> runtime = nullptr);

// The photo checks of one photo; reads the photo's metadata when `info` is none.
json::Value checks(const std::filesystem::path& photo, const std::optional<PhotoInfo>& info);

// Pretty-printed, keys sorted, "/" escaped; text that is not well-formed UTF-8 (a file name) is written
// with U+FFFD in place of each ill-formed sequence. "{}" when the value cannot be written.
std::string json(const json::Value& value);

// The prompt hints of a photo: the place near its GPS position (or named in its editorial line) and
// the month and year it was taken, as `places` names them. Never the editorial flag.
CaptionPrompt::Hints hints(const PhotoInfo& info, const PlaceFinder& places);

}  // namespace tavimond::Headless
