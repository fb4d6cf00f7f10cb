/*
 * Makes the keys for keyword lookups: normalizing comes first, composing last, and ASCII text
 * skips the NFC pass.
 */
#include "core/learning/keyword_key.hpp"

#include "core/keywords/keywords.hpp"
#include "core/text/text.hpp"

#include <algorithm>

namespace tavimond::learning {

std::string composed(std::string_view text) { return isAscii(text) ? std::string(text) : text::nfc(text); }

std::string keywordKey(std::string_view keyword) { return composed(Keywords::normalize(keyword)); }

}  // namespace tavimond::learning
