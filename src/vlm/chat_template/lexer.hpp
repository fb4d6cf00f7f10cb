#pragma once

// Cuts template text into tokens: plain text, the tag delimiters, and the words, literals and
// operators inside tags. Whitespace control is settled here: "-" at a tag's edge strips the
// whitespace beside it, a block tag's first following newline is dropped, and the spaces and tabs
// before a block tag at the start of its line are stripped.

#include <string>
#include <string_view>
#include <vector>

namespace tavimond::vlm::jinja {

struct Token {
  enum class Kind {
    text,
    expressionBegin,
    expressionEnd,
    statementBegin,
    statementEnd,
    name,
    string,
    integer,
    number,
    op,
    end
  };
  Kind kind;
  std::string text;  // for strings: the value, escapes resolved
  int line;
};

// Throws TemplateError on an unclosed tag, string or comment, or an unknown character in a tag.
std::vector<Token> tokenize(std::string_view source);

}  // namespace tavimond::vlm::jinja
