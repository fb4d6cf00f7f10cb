/*
 * Parses a template's text once into a tree and renders that tree with a new Context on each call,
 * so renderings share only the tree. The constructor and render both do their work inside guarded,
 * which turns a foreign standard exception into a TemplateError. The constructor checks the length
 * before parsing. render sets the globals before the caller's variables, so a variable named
 * "range" replaces the global of that name.
 */
#include "vlm/chat_template/chat_template.hpp"

#include <new>

#include "vlm/chat_template/ast.hpp"
#include "vlm/chat_template/builtins.hpp"
#include "vlm/chat_template/context.hpp"
#include "vlm/chat_template/parser.hpp"

namespace tavimond::vlm {
namespace {

// Ties the limit the public header promises to the one renderBody enforces.
static_assert(ChatTemplate::kMaxOutputBytes == jinja::kMaxTextBytes);

// Runs `work`; a failure that is not the engine's own (a library's exception) becomes a TemplateError
// whose detail keeps the library's words, so that no foreign sentence reaches the user.
template <typename Work>
auto guarded(Work&& work) {
  // The order matters: bad_alloc derives from std::exception and would otherwise be reported as an
  // internal error.
  try {
    return work();
  } catch (const jinja::TemplateError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw jinja::TemplateError("The chat template needs more memory than there is.", ErrorKind::tooLarge);
  } catch (const std::exception& e) {
    throw jinja::TemplateError("The chat template failed in an unexpected way.", ErrorKind::internal,
                               e.what());
  }
}

std::unique_ptr<jinja::Template> parsed(std::string_view source) {
  if (source.size() > ChatTemplate::kMaxSourceBytes)
    throw jinja::TemplateError(
        "The chat template is longer than " + std::to_string(ChatTemplate::kMaxSourceBytes) + " bytes.",
        ErrorKind::tooLarge);
  return guarded([&] { return jinja::parse(source); });
}

}  // namespace

ChatTemplate::ChatTemplate(std::string_view source) : template_(parsed(source)) {}
// Defined here because unique_ptr needs the complete Template to free it, and the header only
// declares it.
ChatTemplate::~ChatTemplate() = default;
ChatTemplate::ChatTemplate(ChatTemplate&&) noexcept = default;
ChatTemplate& ChatTemplate::operator=(ChatTemplate&&) noexcept = default;

std::string ChatTemplate::render(const nlohmann::ordered_json& variables) const {
  return guarded([&] {
    jinja::Context context;
    jinja::addGlobals(context);
    if (variables.is_object())
      for (const auto& [key, value] : variables.items()) context.set(key, jinja::fromJson(value));
    std::string out;
    jinja::renderBody(template_->body, context, out);
    return out;
  });
}

}  // namespace tavimond::vlm
