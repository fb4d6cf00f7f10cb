/*
 * Turns an error kind into its log name; the names are literals, so the returned view stays valid.
 */
#include "core/base/error.hpp"

namespace tavimond {

std::string_view kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalidInput: return "invalid input";
    case ErrorKind::notFound: return "not found";
    case ErrorKind::permissionDenied: return "permission denied";
    case ErrorKind::unsupported: return "unsupported";
    case ErrorKind::damaged: return "damaged";
    case ErrorKind::tooLarge: return "too large";
    case ErrorKind::noSpace: return "no space";
    case ErrorKind::network: return "network";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::io: return "input/output";
    case ErrorKind::internal: return "internal";
  }
  // Reached only by a value outside the enum; with no default case, compilers can warn about an
  // unnamed kind.
  return "internal";
}

}  // namespace tavimond
