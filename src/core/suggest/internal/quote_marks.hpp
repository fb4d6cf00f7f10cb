#pragma once

// Internal to the suggestions: the quotation marks a model puts around a value, which the polish
// trims and the answer parsing sees past.

namespace tavimond::SuggestionPolish::detail {

// Straight double and single quotes, left and right double quotation marks.
constexpr bool isQuoteMark(char32_t c) { return c == U'"' || c == U'\'' || c == 0x201C || c == 0x201D; }

}  // namespace tavimond::SuggestionPolish::detail
