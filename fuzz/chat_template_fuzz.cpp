// libFuzzer target: the chat-template engine, parse and render. Any input ends in a rendered text or
// a TemplateError; anything else escaping (a library exception, a crash, a hang, a memory flood) is a
// finding. The rendered text stays within the engine's output bound.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vlm/chat_template/chat_template.hpp"
#include "vlm/chat_template/template_error.hpp"

namespace {

const nlohmann::ordered_json& variables() {
  static const nlohmann::ordered_json value = nlohmann::ordered_json::parse(R"({
    "messages": [
      {"role": "system", "content": "You write captions."},
      {"role": "user", "content": [{"type": "image"}, {"type": "text", "text": "Describe the photo."}]},
      {"role": "assistant", "content": "A red boat.", "tool_calls": [{"function": {"name": "f", "arguments": {"a": 1}}}]}
    ],
    "tools": [{"name": "search", "parameters": {"type": "object"}}],
    "add_generation_prompt": true, "bos_token": "<s>", "eos_token": "</s>", "n": 3, "x": 2.5
  })");
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  try {
    const tavimond::vlm::ChatTemplate chatTemplate(source);
    const std::string out = chatTemplate.render(variables());
    if (out.size() > tavimond::vlm::ChatTemplate::kMaxOutputBytes) std::abort();
  } catch (const tavimond::vlm::jinja::TemplateError&) {
  }
  return 0;
}
