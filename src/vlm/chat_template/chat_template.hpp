#pragma once

// A compiled chat template: the Jinja text of a model folder, rendered with the conversation. Parsed
// once; rendering is const and may run on several threads at once.

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavimond::vlm {

namespace jinja {
struct Template;
}

class ChatTemplate {
 public:
  // The longest template text and the longest rendered text; rendering is bounded in nesting and work
  // too (chat_template/limits.hpp). Every failure is a jinja::TemplateError.
  static constexpr std::size_t kMaxSourceBytes = std::size_t{1} << 20;
  static constexpr std::size_t kMaxOutputBytes = std::size_t{8} << 20;

  // Throws jinja::TemplateError when the text does not parse or is longer than kMaxSourceBytes. Whitespace
  // control as chat templates expect it: a block tag's first following newline is dropped and the spaces
  // before it on its line are stripped.
  explicit ChatTemplate(std::string_view source);
  ~ChatTemplate();
  ChatTemplate(ChatTemplate&&) noexcept;
  ChatTemplate& operator=(ChatTemplate&&) noexcept;

  // Renders with the given variables (an object; key order is kept for iteration and tojson).
  // Throws jinja::TemplateError.
  std::string render(const nlohmann::ordered_json& variables) const;

 private:
  std::unique_ptr<jinja::Template> template_;
};

}  // namespace tavimond::vlm
