#pragma once

// What a front end (the command line, the assistant server, a window) shows for a failure. The
// sentence is made here, at the boundary, from the error: a project error's own sentence; for an
// exception from elsewhere (a library, the standard library), never its text, which is no sentence
// for a user, but one by kind. The developer detail goes to the log.

#include <exception>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace tavimond {

// The sentence for `error`, and a log line (area `area`) with its detail when it has one.
std::string userSentence(const std::exception& error, std::string_view area);

// The generic sentence for a kind ("The file could not be read." …), for errors without their own.
std::string_view sentenceForKind(ErrorKind kind);

}  // namespace tavimond
