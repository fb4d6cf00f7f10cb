/*
 * Maps upload logins onto keyring items by building attributes from host, service name and, where
 * given, user name. Each operation makes one backend call with them inside `guarded`, so that a
 * backend failure reaches the caller as the store's own type.
 */
#include "core/upload/credential_store.hpp"

#include <algorithm>

#include "core/text/text.hpp"

namespace tavimond {
namespace {

constexpr const char* kServer = "server";
constexpr const char* kDomain = "security-domain";
constexpr const char* kAccount = "account";

// Returning the call's result works for void too, so operations with and without a value share
// this wrapper.
template <class Call>
auto guarded(Call call) {
  try {
    return call();
  } catch (const SecretBackend::Failure& failure) {
    throw CredentialStore::Failure(failure);
  }
}

}  // namespace

SecretBackend::Attributes CredentialStore::query(const std::string& host, const std::string* username) const {
  SecretBackend::Attributes attributes{{kServer, host}, {kDomain, service_}};
  // A null user name leaves the account out, which is how `usernames` asks about the host as a
  // whole.
  if (username) attributes.emplace(kAccount, *username);
  return attributes;
}

void CredentialStore::save(const std::string& host, const std::string& username,
                           const std::string& password) const {
  guarded([&] { backend_->store(query(host, &username), "Tavimond upload: " + host, password); });
}

std::optional<std::string> CredentialStore::load(const std::string& host, const std::string& username) const {
  auto secret = guarded([&] { return backend_->lookup(query(host, &username)); });
  if (secret && !text::isValidUtf8(*secret)) return std::nullopt;
  return secret;
}

void CredentialStore::remove(const std::string& host, const std::string& username) const {
  guarded([&] { backend_->clear(query(host, &username)); });
}

std::vector<std::string> CredentialStore::usernames(const std::string& host) const {
  const auto items = guarded([&] { return backend_->search(query(host, nullptr)); });
  std::vector<std::string> names;
  for (const auto& item : items) {
    // An item without an account attribute has no name to offer and is skipped.
    if (auto account = item.find(kAccount); account != item.end()) names.push_back(account->second);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tavimond
