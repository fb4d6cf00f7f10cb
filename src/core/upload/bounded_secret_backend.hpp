#pragma once

// A keyring that answers within a bound: each call of the wrapped backend runs on a thread of its own
// and is waited for at most `limit`. A call still running then is left to finish by itself (its result
// is dropped) and the caller gets SecretBackend::Failure "The keyring could not be used: it did not
// answer within N seconds". The Secret Service is another process that may not answer at all (a bus
// whose activation found another session's keyring waits 25 s per call).

#include <chrono>
#include <memory>

#include "core/upload/secret_backend.hpp"

namespace tavimond {

class BoundedSecretBackend final : public SecretBackend {
 public:
  BoundedSecretBackend(std::shared_ptr<SecretBackend> inner, std::chrono::milliseconds limit)
      : inner_(std::move(inner)), limit_(limit) {}

  void store(const Attributes& attributes, const std::string& label, const std::string& secret) override;
  std::optional<std::string> lookup(const Attributes& attributes) override;
  void clear(const Attributes& attributes) override;
  std::vector<Attributes> search(const Attributes& attributes) override;

 private:
  std::shared_ptr<SecretBackend> inner_;
  std::chrono::milliseconds limit_;
};

}  // namespace tavimond
