#pragma once

// Repeats an operation after fixed pauses while it fails with a transient TransportError
// (cannotConnect, timeout, interrupted, verifyFailed): at most one run more than there are delays.
// Any other error, and a transient one after the last delay, is rethrown unchanged. A stop requested
// during a pause throws TaskCancelled and the operation is not run again.
//
// The pause is a parameter so that tests need no wall clock; `sleepUnlessStopped` is the real one
// and wakes early when a stop is requested.

#include <chrono>
#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/upload/transport_error.hpp"

namespace tavimond {

using RetrySleep = std::function<void(std::chrono::nanoseconds duration, std::stop_token stop)>;

// Sleeps for `duration` or until a stop is requested, whichever comes first.
void sleepUnlessStopped(std::chrono::nanoseconds duration, std::stop_token stop);

// A delay in seconds as a pause: negative counts as 0, long ones are capped at a day.
std::chrono::nanoseconds retryPause(double seconds);

// The pauses of the upload queue's transports.
inline const std::vector<double> kQueueRetryDelays{2, 6, 15};

template <typename Operation>
auto withRetry(const std::vector<double>& delays, std::stop_token stop, const RetrySleep& sleep,
               Operation&& operation) {
  for (std::size_t attempt = 0;; ++attempt) {
    try {
      return operation();
    } catch (const TransportError& error) {
      if (!error.isTransient() || attempt >= delays.size()) throw;
    }
    sleep(retryPause(delays[attempt]), stop);
    if (stop.stop_requested()) throw TaskCancelled();
  }
}

}  // namespace tavimond
