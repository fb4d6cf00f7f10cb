#pragma once

// Hands the result of work done on another thread to the thread that waits for it. Set once.

#include "core/json/json_writer.hpp"

#include <mutex>
#include <optional>

namespace tavimond {

class ResultBox {
 public:
  void set(json::Value value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::optional<json::Value> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<json::Value> value_;
};

}  // namespace tavimond
