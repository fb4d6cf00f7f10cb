#pragma once

// Texts fed one after another to one SHA-256 digest, each preceded by its length in decimal and a
// colon, so that no text can shift into its neighbour's place.

#include <string>
#include <string_view>

#include "core/base/sha256.hpp"

namespace tavimond::portfolio {

inline void hashField(Sha256& digest, std::string_view text) {
  digest.update(std::to_string(text.size()) + ":");
  digest.update(text);
}

}  // namespace tavimond::portfolio
