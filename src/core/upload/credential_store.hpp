#pragma once

// Upload passwords in the user's keyring: one item per server host and user name, scoped by the
// application's service name (the bundle identifier). Host and user name are stored as given; the
// callers trim the host. Passwords are never written anywhere else.
//
// A failure of the keyring throws CredentialStore::Failure, whose kind is `unavailable` and whose
// sentence is "The keyring could not be used: " and the keyring's message.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_support/app_folders.hpp"
#include "core/upload/secret_backend.hpp"

namespace tavimond {

class CredentialStore {
 public:
  class Failure : public Error {
   public:
    enum class Kind { unavailable };
    explicit Failure(const SecretBackend::Failure& cause)
        : Error(cause.errorKind(), cause.what(), cause.detail()) {}
    Kind kind() const { return Kind::unavailable; }
  };

  CredentialStore(std::string service, std::shared_ptr<SecretBackend> backend)
      : service_(std::move(service)), backend_(std::move(backend)) {}
  CredentialStore(const AppFolders& folders, std::shared_ptr<SecretBackend> backend)
      : CredentialStore(folders.keyringService(), std::move(backend)) {}

  const std::string& service() const { return service_; }

  // Replaces the password of the item, or adds it labelled "Tavimond upload: <host>".
  void save(const std::string& host, const std::string& username, const std::string& password) const;
  // Nothing when there is no item, or its password is not UTF-8.
  std::optional<std::string> load(const std::string& host, const std::string& username) const;
  // Deleting an item that is not there succeeds.
  void remove(const std::string& host, const std::string& username) const;
  // The user names that have an item for the host, in ascending order.
  std::vector<std::string> usernames(const std::string& host) const;

 private:
  SecretBackend::Attributes query(const std::string& host, const std::string* username) const;

  std::string service_;
  std::shared_ptr<SecretBackend> backend_;
};

}  // namespace tavimond
