#pragma once

#include <memory>
#include <string_view>

#include "vlm/chat_template/ast.hpp"

namespace tavimond::vlm::jinja {

// Parses template text. Throws TemplateError naming the line of the first fault.
std::unique_ptr<Template> parse(std::string_view source);

}  // namespace tavimond::vlm::jinja
