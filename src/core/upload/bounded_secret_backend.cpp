/*
 * Puts a time limit on blocking keyring calls. Each method packs its arguments into a closure and
 * hands it to `within`, which runs it on a detached thread and waits on a shared outcome. The
 * thread delivers a value or an exception for the caller to return or rethrow; when the wait runs
 * out, the caller throws instead.
 */
#include "core/upload/bounded_secret_backend.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tavimond {
namespace {

// One call's outcome, shared by the waiting caller and the thread that makes the call.
template <class Result>
struct Outcome {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  Result value{};
  std::exception_ptr error;
};

template <class Result>
Result within(std::chrono::milliseconds limit, std::function<Result()> call) {
  // Shared by pointer because the detached thread may still write to it after the caller has timed
  // out and gone.
  const auto outcome = std::make_shared<Outcome<Result>>();
  std::thread([outcome, call = std::move(call)] {
    Result value{};
    std::exception_ptr error;
    try {
      // Runs without the lock: held here, it would keep the waiting caller from returning at the
      // limit.
      value = call();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard guard(outcome->lock);
    outcome->value = std::move(value);
    outcome->error = error;
    outcome->finished = true;
    outcome->done.notify_all();
  }).detach();
  std::unique_lock guard(outcome->lock);
  if (!outcome->done.wait_for(guard, limit, [&] { return outcome->finished; })) {
    // Rounds up, so 1500 ms reads as 2 seconds and 200 ms as 1 second instead of 0.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999));
    throw SecretBackend::Failure("it did not answer within " + std::to_string(seconds.count()) +
                                 (seconds.count() == 1 ? " second" : " seconds"));
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  return std::move(outcome->value);
}

}  // namespace

void BoundedSecretBackend::store(const Attributes& attributes, const std::string& label,
                                 const std::string& secret) {
  // The captures are copies, since the call may outlive this one. The bool merely gives `within` a
  // value to return.
  within<bool>(limit_, [inner = inner_, attributes, label, secret] {
    inner->store(attributes, label, secret);
    return true;
  });
}

std::optional<std::string> BoundedSecretBackend::lookup(const Attributes& attributes) {
  return within<std::optional<std::string>>(
      limit_, [inner = inner_, attributes] { return inner->lookup(attributes); });
}

void BoundedSecretBackend::clear(const Attributes& attributes) {
  within<bool>(limit_, [inner = inner_, attributes] {
    inner->clear(attributes);
    return true;
  });
}

std::vector<SecretBackend::Attributes> BoundedSecretBackend::search(const Attributes& attributes) {
  return within<std::vector<Attributes>>(limit_,
                                         [inner = inner_, attributes] { return inner->search(attributes); });
}

}  // namespace tavimond
