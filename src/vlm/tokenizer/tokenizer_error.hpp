#pragma once

// The one error type of the tokenizer: what went wrong, and a message that names the file.

#include <stdexcept>
#include <string>

namespace tavimond::vlm {

class TokenizerError : public std::runtime_error {
 public:
  enum class Kind {
    missingFile,          // tokenizer.json is not in the model folder
    malformedFile,        // a tokenizer file is not valid JSON or lacks a required part
    unsupported,          // a normalizer, pre-tokenizer or model type this tokenizer does not implement
    missingChatTemplate,  // the folder has no chat template
  };

  TokenizerError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace tavimond::vlm
