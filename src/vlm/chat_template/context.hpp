#pragma once

// The state of one rendering: nested variable scopes, the pending break or continue, and what the
// rendering has spent of its limits.

#include <string>
#include <unordered_map>
#include <vector>

#include "vlm/chat_template/limits.hpp"
#include "vlm/chat_template/template_error.hpp"
#include "vlm/chat_template/value.hpp"

namespace tavimond::vlm::jinja {

class Context {
 public:
  enum class LoopSignal { none, breakLoop, continueLoop };

  Context() { frames_.emplace_back(); }

  Value lookup(const std::string& name) const {
    for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
      auto it = frame->find(name);
      if (it != frame->end()) return it->second;
    }
    return Value();
  }
  void set(const std::string& name, Value value) { frames_.back()[name] = std::move(value); }

  // A scope for the life of the object (a loop iteration, a macro call).
  class Scope {
   public:
    explicit Scope(Context& context) : context_(context) { context_.frames_.emplace_back(); }
    ~Scope() { context_.frames_.pop_back(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Context& context_;
  };

  // One level deeper (a statement body, an expression, a macro call) for the life of the object, and
  // one step spent. Throws TemplateError past kMaxRenderDepth: the stack stays small.
  class Deeper {
   public:
    Deeper(Context& context, int line) : context_(context) {
      if (context_.renderDepth_ >= kMaxRenderDepth)
        limitReached(line, "the template nests too deeply while rendering");
      ++context_.renderDepth_;
      context_.budget.charge(1);
    }
    ~Deeper() { --context_.renderDepth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    Context& context_;
  };

  LoopSignal signal = LoopSignal::none;
  int depth = 0;  // nesting of macro calls, bounded against runaway recursion
  Budget budget;

 private:
  std::vector<std::unordered_map<std::string, Value>> frames_;
  int renderDepth_ = 0;
};

[[noreturn]] inline void fail(int line, const std::string& message) {
  throw TemplateError("Template line " + std::to_string(line) + ": " + message);
}

}  // namespace tavimond::vlm::jinja
