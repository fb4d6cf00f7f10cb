/*
 * Checks that BoundedSecretBackend hands on the answers and failures of the backend it wraps, and
 * gives up with a Failure when no answer comes in time. A scripted fake stands behind it, and the
 * tests keep their own pointer to the fake so they can break, hold or release it while the wrapper
 * is in use.
 */
#include "core/upload/bounded_secret_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tavimond {
namespace {

using namespace std::chrono_literals;

// Answers at once, fails when told, or holds every call until released.
struct ScriptedSecrets final : SecretBackend {
  std::mutex lock;
  std::condition_variable released;
  bool hold = false;
  bool broken = false;
  std::map<Attributes, std::string> items;

  // Returns with the lock given up again, so the callers lock a second time before they touch
  // items. The wait also frees the lock, which lets release() in while calls are held.
  void pass() {
    std::unique_lock guard(lock);
    released.wait(guard, [this] { return !hold; });
    if (broken) throw Failure("Cannot autolaunch D-Bus without X11 $DISPLAY");
  }
  void release() {
    {
      // hold changes under the lock, or a call that has just tested it and is about to sleep could
      // miss the notify.
      std::lock_guard guard(lock);
      hold = false;
    }
    released.notify_all();
  }
  void store(const Attributes& attributes, const std::string&, const std::string& secret) override {
    pass();
    std::lock_guard guard(lock);
    items[attributes] = secret;
  }
  std::optional<std::string> lookup(const Attributes& attributes) override {
    pass();
    std::lock_guard guard(lock);
    const auto found = items.find(attributes);
    return found == items.end() ? std::nullopt : std::optional(found->second);
  }
  void clear(const Attributes& attributes) override {
    pass();
    std::lock_guard guard(lock);
    items.erase(attributes);
  }
  std::vector<Attributes> search(const Attributes&) override {
    pass();
    return {{{"server", "h"}}};
  }
};

TEST(BoundedSecretBackend, AnswersAndFailuresPassThrough) {
  const auto inner = std::make_shared<ScriptedSecrets>();
  BoundedSecretBackend bounded(inner, 5s);
  bounded.store({{"server", "h"}}, "label", "secret");
  EXPECT_EQ(bounded.lookup({{"server", "h"}}), "secret");
  EXPECT_EQ(bounded.search({}).size(), 1u);
  bounded.clear({{"server", "h"}});
  EXPECT_EQ(bounded.lookup({{"server", "h"}}), std::nullopt);
  inner->broken = true;
  try {
    bounded.lookup({{"server", "h"}});
    ADD_FAILURE() << "no failure";
  } catch (const SecretBackend::Failure& failure) {
    EXPECT_STREQ(failure.what(),
                 "The keyring could not be used: Cannot autolaunch D-Bus without X11 $DISPLAY");
  }
}

// A keyring that does not answer: every call gives up at the bound, and the calls left running end by
// themselves once it answers.
TEST(BoundedSecretBackend, ASilentKeyringFailsAtTheBound) {
  const auto inner = std::make_shared<ScriptedSecrets>();
  // Set without the lock, which works only because no call has started yet.
  inner->hold = true;
  BoundedSecretBackend bounded(inner, 300ms);
  try {
    bounded.lookup({{"server", "h"}});
    ADD_FAILURE() << "no failure";
  } catch (const SecretBackend::Failure& failure) {
    // The 300 ms bound is reported as 1 second, not as 0.
    EXPECT_STREQ(failure.what(), "The keyring could not be used: it did not answer within 1 second");
  }
  // A Failure at the bound does not mean that nothing was stored: the write may still happen
  // later.
  EXPECT_THROW(bounded.store({{"server", "h"}}, "label", "late"), SecretBackend::Failure);
  inner->release();
  // The store that was left running lands once the keyring answers.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Nothing tells when the late store lands, so the test polls; the deadline turns a store that
  // never lands into a failed check below.
  while (std::chrono::steady_clock::now() < deadline && !bounded.lookup({{"server", "h"}})) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(bounded.lookup({{"server", "h"}}), "late");
}

}  // namespace
}  // namespace tavimond
