#include "vlm/chat_template/chat_template.hpp"

#include "vlm/chat_template/ast.hpp"
#include "vlm/chat_template/builtins.hpp"
#include "vlm/chat_template/context.hpp"
#include "vlm/chat_template/parser.hpp"

namespace tavimond::vlm {

ChatTemplate::ChatTemplate(std::string_view source) : template_(jinja::parse(source)) {}
ChatTemplate::~ChatTemplate() = default;
ChatTemplate::ChatTemplate(ChatTemplate&&) noexcept = default;
ChatTemplate& ChatTemplate::operator=(ChatTemplate&&) noexcept = default;

std::string ChatTemplate::render(const nlohmann::ordered_json& variables) const {
  jinja::Context context;
  jinja::addGlobals(context);
  if (variables.is_object())
    for (const auto& [key, value] : variables.items()) context.set(key, jinja::fromJson(value));
  std::string out;
  for (const auto& statement : template_->body) statement->render(context, out);
  return out;
}

}  // namespace tavimond::vlm
