#pragma once

// The keys under which learned keywords and buyer terms are stored: the normalized keyword in
// canonically composed form, so that canonically equivalent keywords meet in one entry and plain byte
// order is text order.

#include "core/text/ascii.hpp"

#include <string>
#include <string_view>

namespace tavimond::learning {

// NFC of the text; plain ASCII is returned as it is.
std::string composed(std::string_view text);
// composed() of the normalized keyword; may be empty.
std::string keywordKey(std::string_view keyword);
using text::isAscii;

}  // namespace tavimond::learning
