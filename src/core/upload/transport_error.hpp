#pragma once

// The one error of every upload transfer: a kind, the kind's user sentence and a detail (the
// program's or server's own words, or the name of a refused value; may be empty). `what()` is the
// sentence, followed by " (" detail ")" when there is a detail.
//
// Stopping a blocking upload call through its stop token is not a TransportError: it throws
// `TaskCancelled`, the project's cancellation. A child program ended by that stop comes back as a
// TransportError of kind `cancelled`.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace tavimond {

class TransportError : public Error {
 public:
  enum class Kind {
    invalidInput,
    loginFailed,
    cannotConnect,
    timeout,
    tls,
    tlsRequired,
    hostKey,
    quota,
    permission,
    notFound,
    refused,
    interrupted,
    verifyFailed,
    renamed,
    localFile,
    cancelled,
    other,
  };

  TransportError(Kind kind, std::string detail);

  Kind kind() const noexcept { return kind_; }
  bool isTransient() const noexcept { return transient(kind_); }
  // The full text: the sentence and, when there is a detail, " (" detail ")".
  std::string errorDescription() const { return what(); }

  static bool transient(Kind kind);
  static std::string_view sentence(Kind kind);
  // The stored name of a kind, equal to the case name.
  static std::string_view id(Kind kind);
  static std::optional<Kind> fromId(std::string_view id);

  friend bool operator==(const TransportError& a, const TransportError& b) {
    return a.kind_ == b.kind_ && a.detail() == b.detail();
  }

 private:
  Kind kind_;
};

// A blocking upload call was stopped through its stop token before a child started or while it
// waited between attempts.
class TaskCancelled : public Cancelled {
 public:
  TaskCancelled() : Cancelled("Cancelled.") {}
};

}  // namespace tavimond
