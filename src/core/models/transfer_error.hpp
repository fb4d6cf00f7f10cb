#pragma once

// A model transfer that failed below HTTP, told in the program's words by what went wrong: the
// connection dropped, the server could not be reached, the server stopped sending, or the address is
// wrong. The transfer library's own text is kept as the detail, for the log.

#include "core/base/error.hpp"

#include <string>
#include <utility>

namespace tavimond {

class TransferError : public Error {
 public:
  enum class Kind { dropped, unreachable, stalled, badAddress, other };

  // Classifies the transfer library's result code (a CURLcode). `connected` tells a timeout on a
  // connection that was made (the server stopped sending) from one before it (no server reached).
  static TransferError fromCurl(int curlCode, bool connected, const std::string& file,
                                const std::string& curlText);

  Kind kind() const { return kind_; }
  int curlCode() const { return curlCode_; }
  const std::string& file() const { return file_; }

 private:
  TransferError(Kind kind, const std::string& sentence, int curlCode, std::string file, std::string detail)
      : Error(ErrorKind::network, sentence, std::move(detail)),
        kind_(kind),
        curlCode_(curlCode),
        file_(std::move(file)) {}

  Kind kind_;
  int curlCode_;
  std::string file_;
};

}  // namespace tavimond
