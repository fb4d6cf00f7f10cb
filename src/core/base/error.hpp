#pragma once

// The project's one family of errors. Every exception the project throws derives from `Error`:
// it carries a kind (what sort of failure, for callers that decide what to do next and for the
// front ends that word it for the user) and a developer detail (the library message, the errno
// text, the offset in a file: never shown as the user's sentence, always kept for the log).
//
// `what()` is the user sentence the design gives the error, where it has one; front ends
// word an error through `userSentence` (user_sentence.hpp), so that they can translate it.

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavimond {

enum class ErrorKind {
  invalidInput,      // the caller's or user's input is not acceptable as it stands
  notFound,          // a file, folder, model or item is not there
  permissionDenied,  // the system refused access
  unsupported,       // a valid input this program cannot handle (a file layout, a format)
  damaged,           // the input is broken (damaged metadata, a truncated file)
  tooLarge,          // a size, depth or count limit was reached
  noSpace,           // the disk is full
  network,           // a transfer failed
  cancelled,         // the user or the program stopped the work
  io,                // reading or writing failed for another reason
  internal,          // a fault of the program itself
};

// A short English name of the kind ("invalid input"), for logs.
std::string_view kindName(ErrorKind kind);

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& sentence, std::string detail = {})
      : std::runtime_error(sentence), kind_(kind), detail_(std::move(detail)) {}

  // Named apart from `kind()`, which the areas' error types define with their own cases.
  ErrorKind errorKind() const noexcept { return kind_; }
  // What a developer needs beyond the sentence; may be empty.
  const std::string& detail() const noexcept { return detail_; }

 private:
  ErrorKind kind_;
  std::string detail_;
};

// The one cancellation type: work stopped because it was asked to stop. Catch it to tell a
// cancellation from a failure; it is never shown as an error.
class Cancelled : public Error {
 public:
  explicit Cancelled(const std::string& sentence = "The work was cancelled.", std::string detail = {})
      : Error(ErrorKind::cancelled, sentence, std::move(detail)) {}
};

}  // namespace tavimond
