#pragma once

#include <string>

#include "core/base/error.hpp"

namespace tavimond::heic {

// Why a HEIC file could not be read or edited. `malformed`: the bytes break the box structure (a size
// or offset outside its parent, a missing required box). `unsupported`: the structure is valid but holds
// something the editor cannot move safely (a movie box, external data, an extent it cannot shift), so
// it refuses rather than write a file that might be damaged. `selfCheckFailed`: an edited copy did not
// read back with every item unchanged; it is discarded (this means a fault in the editor itself).
// Never shown to the user as it stands: the photo writer turns it into a PhotoFileError.
class HeicError : public Error {
 public:
  enum class Kind { malformed, unsupported, selfCheckFailed };

  HeicError(Kind kind, const std::string& detail) : Error(errorKindOf(kind), detail, detail), kind_(kind) {}
  // Which of the three; Error::kind() gives the project-wide sort of failure.
  Kind kind() const { return kind_; }

 private:
  static ErrorKind errorKindOf(Kind kind) {
    switch (kind) {
      case Kind::malformed: return ErrorKind::damaged;
      case Kind::unsupported: return ErrorKind::unsupported;
      case Kind::selfCheckFailed: return ErrorKind::internal;
    }
    return ErrorKind::internal;
  }

  Kind kind_;
};

[[noreturn]] inline void failMalformed(const std::string& detail) {
  throw HeicError(HeicError::Kind::malformed, detail);
}
[[noreturn]] inline void failUnsupported(const std::string& detail) {
  throw HeicError(HeicError::Kind::unsupported, detail);
}

}  // namespace tavimond::heic
