#pragma once

// Splits normalized text into the pieces that BPE encodes one by one: a regular expression whose
// every match, and every stretch between matches, is its own piece.

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/text/regex.hpp"

namespace tavimond::vlm {

class PreTokenizer {
 public:
  // From the "pre_tokenizer" entry of tokenizer.json: a Split by regex with the "Isolated" behaviour
  // followed by a ByteLevel step without its own regex, or a ByteLevel step alone. Throws
  // TokenizerError (unsupported) for anything else.
  static PreTokenizer fromConfig(const nlohmann::json& config);

  // Calls piece(std::string_view) for each piece, in order; the pieces cover the text.
  template <typename Sink>
  void split(std::string_view text, Sink&& piece) const {
    std::size_t at = 0;
    for (const auto& match : pattern_.allMatches(text)) {
      if (match.begin() > at) piece(text.substr(at, match.begin() - at));
      if (match.end() > match.begin()) piece(text.substr(match.begin(), match.end() - match.begin()));
      at = match.end();
    }
    if (at < text.size()) piece(text.substr(at));
  }

 private:
  explicit PreTokenizer(text::Regex pattern) : pattern_(std::move(pattern)) {}
  text::Regex pattern_;
};

}  // namespace tavimond::vlm
