// libFuzzer target: the safetensors layout parser on arbitrary bytes. Besides crashes and sanitizer
// findings, it traps when an accepted layout breaks what the parser promises its callers.

#include <cstddef>
#include <cstdint>
#include <span>

#include "vlm/weights/safetensors.hpp"
#include "vlm/weights/weights_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> file(reinterpret_cast<const std::byte*>(data), size);
  tavimond::vlm::SafetensorsLayout layout;
  try {
    layout = tavimond::vlm::parseSafetensorsLayout(file, "fuzz.safetensors");
  } catch (const tavimond::vlm::WeightsError&) {
    return 0;
  }
  if (layout.dataOffset > size) __builtin_trap();
  const std::uint64_t dataSize = size - layout.dataOffset;
  for (std::size_t i = 0; i < layout.tensors.size(); ++i) {
    const auto& tensor = layout.tensors[i];
    if (tensor.begin > tensor.end || tensor.end > dataSize) __builtin_trap();
    if (static_cast<std::uint64_t>(tensor.elementCount()) * tavimond::vlm::dtypeSize(tensor.dtype) !=
        tensor.byteCount())
      __builtin_trap();
    if (i > 0 && !(layout.tensors[i - 1].name < tensor.name)) __builtin_trap();
  }
  return 0;
}
