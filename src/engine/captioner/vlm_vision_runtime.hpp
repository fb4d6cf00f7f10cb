#pragma once

// The program's own model runtime (src/vlm) behind the captioning engine's runtime port.

#include "engine/captioner/vision_runtime.hpp"

#include <memory>

namespace tavimond {

// One runtime for the whole process: its thread pool and scratch buffers are shared.
std::shared_ptr<VisionRuntime> vlmVisionRuntime();

}  // namespace tavimond
