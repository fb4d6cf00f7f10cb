#pragma once

// The one error type of the tokenizer: what went wrong, and a message that names the file.

#include <string>

#include "core/base/error.hpp"

namespace tavimond::vlm {

class TokenizerError : public Error {
 public:
  enum class Kind {
    missingFile,          // tokenizer.json is not in the model folder
    malformedFile,        // a tokenizer file is not valid JSON or lacks a required part
    unsupported,          // a normalizer, pre-tokenizer or model type this tokenizer does not implement
    missingChatTemplate,  // the folder has no chat template
  };

  TokenizerError(Kind kind, const std::string& message, std::string detail = {})
      : Error(errorKind(kind), message, std::move(detail)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  static ErrorKind errorKind(Kind kind) {
    switch (kind) {
      case Kind::missingFile: return ErrorKind::notFound;
      case Kind::malformedFile: return ErrorKind::damaged;
      case Kind::unsupported: return ErrorKind::unsupported;
      case Kind::missingChatTemplate: return ErrorKind::notFound;
    }
    return ErrorKind::internal;
  }

  Kind kind_;
};

}  // namespace tavimond::vlm
