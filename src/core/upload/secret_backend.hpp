#pragma once

// The user's keyring as the credential store sees it: password items found by their attributes. The
// program speaks to the Secret Service (libsecret); tests keep the items in memory.
//
// Every call throws SecretBackend::Failure when the keyring cannot be used (no session bus, no
// keyring service, a locked keyring the user would not open). Calls may come from any thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace tavimond {

class SecretBackend {
 public:
  // The attributes an item is found by. Matching is exact on every attribute given.
  using Attributes = std::map<std::string, std::string>;

  class Failure : public Error {
   public:
    // `message`: the keyring's own message (a GError's text), kept as the detail too.
    explicit Failure(const std::string& message)
        : Error(ErrorKind::io, "The keyring could not be used: " + message, message) {}
  };

  virtual ~SecretBackend() = default;

  // Replaces the secret of the item with exactly these attributes, or adds one with the label.
  virtual void store(const Attributes& attributes, const std::string& label, const std::string& secret) = 0;
  // The secret of one item matching the attributes; nothing when none matches.
  virtual std::optional<std::string> lookup(const Attributes& attributes) = 0;
  // Removes every matching item; none matching is no error.
  virtual void clear(const Attributes& attributes) = 0;
  // The attributes of every matching item.
  virtual std::vector<Attributes> search(const Attributes& attributes) = 0;

  // The Secret Service of the session bus.
  static std::shared_ptr<SecretBackend> system();
};

}  // namespace tavimond
