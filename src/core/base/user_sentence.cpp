/*
 * Turns an exception into the sentence shown to the user and logs what that sentence leaves out.
 * userSentence tries the project's own Error first, then standard system errors by code, then
 * memory failure; whatever remains gets the internal sentence.
 */
#include "core/base/user_sentence.hpp"

#include <system_error>

#include "core/base/log.hpp"

namespace tavimond {

std::string_view sentenceForKind(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalidInput: return "The input is not valid.";
    case ErrorKind::notFound: return "The file or folder does not exist.";
    case ErrorKind::permissionDenied: return "Tavimond is not allowed to use this file or folder.";
    case ErrorKind::unsupported: return "Tavimond cannot handle this file.";
    case ErrorKind::damaged: return "The file is damaged.";
    case ErrorKind::tooLarge: return "The file is too large.";
    case ErrorKind::noSpace: return "There is not enough free disk space.";
    case ErrorKind::network: return "The connection failed.";
    case ErrorKind::cancelled: return "The work was cancelled.";
    case ErrorKind::io: return "The file could not be read or written.";
    case ErrorKind::internal: return "Something went wrong inside Tavimond.";
  }
  // Reached only by a value outside the enumeration; without a default case, compilers can warn
  // when a new kind has no sentence.
  return "Something went wrong inside Tavimond.";
}

std::string userSentence(const std::exception& error, std::string_view area) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) {
    // An Error without detail leaves no log line here, since its whole text is returned to the
    // caller.
    if (!own->detail().empty()) log::warning(area, std::string(own->what()) + " (" + own->detail() + ")");
    return own->what();
  }
  // From here on the exception's own text goes only to the log.
  log::warning(area, error.what());
  // std::filesystem errors derive from std::system_error, so they are sorted by code here too.
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    switch (static_cast<std::errc>(system->code().value())) {
      case std::errc::no_such_file_or_directory: return std::string(sentenceForKind(ErrorKind::notFound));
      case std::errc::permission_denied:
      case std::errc::operation_not_permitted:
      case std::errc::read_only_file_system: return std::string(sentenceForKind(ErrorKind::permissionDenied));
      case std::errc::no_space_on_device: return std::string(sentenceForKind(ErrorKind::noSpace));
      default: return std::string(sentenceForKind(ErrorKind::io));
    }
  }
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "There is not enough memory.";
  return std::string(sentenceForKind(ErrorKind::internal));
}

}  // namespace tavimond
