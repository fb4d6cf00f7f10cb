#pragma once

// What one template may cost. A chat template comes with a model folder, so a hostile or broken one
// must end in a TemplateError rather than exhaust the stack, the processor or memory. Real chat
// templates stay far below every limit: they nest a handful of levels, render in a few thousand
// steps and write a few kilobytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vlm/chat_template/template_error.hpp"

namespace tavimond::vlm::jinja {

// Parsing: blocks, brackets, operator chains, conditional chains, filters, tests, attribute access,
// subscripts and calls, counted together along any path of the parsed template.
inline constexpr int kMaxParseNesting = 200;
// Rendering: nested statement bodies, expressions and macro calls, counted together.
inline constexpr int kMaxRenderDepth = 500;
// Lists and dicts inside each other.
inline constexpr int kMaxValueNesting = 200;
// Work of one rendering: one step per expression or statement, per item copied, compared or
// visited, and per 16 bytes of text made.
inline constexpr std::uint64_t kMaxRenderSteps = 5'000'000;
// Any one text, the rendered output included.
inline constexpr std::size_t kMaxTextBytes = std::size_t{8} << 20;
// Any one list.
inline constexpr std::size_t kMaxListItems = 1'000'000;
// tojson's indent.
inline constexpr std::int64_t kMaxJsonIndent = 64;

// Throws TemplateError (tooLarge) naming the line of the template, where known (above 0).
[[noreturn]] inline void limitReached(int line, const std::string& what) {
  const std::string where =
      line > 0 ? "Template line " + std::to_string(line) : std::string("The chat template");
  throw TemplateError(where + ": " + what, ErrorKind::tooLarge);
}

// The steps one rendering has spent; throws TemplateError (tooLarge) once past kMaxRenderSteps.
class Budget {
 public:
  void charge(std::uint64_t steps) {
    spent_ += steps;
    if (spent_ > kMaxRenderSteps)
      throw TemplateError("The chat template needs more than " + std::to_string(kMaxRenderSteps) +
                              " steps to render; it may not loop without end.",
                          ErrorKind::tooLarge);
  }
  // A text of `bytes` made: checked against kMaxTextBytes and charged.
  void text(std::size_t bytes, int line) {
    if (bytes > kMaxTextBytes)
      limitReached(line, "a text would be too long (more than " + std::to_string(kMaxTextBytes) + " bytes)");
    charge(1 + bytes / 16);
  }
  // A list of `count` items made: checked against kMaxListItems and charged.
  void items(std::size_t count, int line) {
    if (count > kMaxListItems)
      limitReached(line, "a list would be too long (more than " + std::to_string(kMaxListItems) + " items)");
    charge(1 + count);
  }
  std::uint64_t spent() const { return spent_; }

 private:
  std::uint64_t spent_ = 0;
};

}  // namespace tavimond::vlm::jinja
