/*
 * Turns a delay in seconds into a bounded pause, and waits one out.
 */
#include "core/upload/with_retry.hpp"

#include <condition_variable>
#include <mutex>

namespace tavimond {

void sleepUnlessStopped(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::mutex lock;
  std::condition_variable_any wake;
  std::unique_lock guard(lock);
  // The predicate stays false, so a spurious wakeup does not end the pause.
  wake.wait_for(guard, stop, duration, [] { return false; });
}

std::chrono::nanoseconds retryPause(double seconds) {
  // Written as a negation so that NaN also gives 0.
  if (!(seconds > 0)) return std::chrono::nanoseconds(0);
  if (seconds > 86400) seconds = 86400;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace tavimond
