#pragma once

// Numbered places for sessions that run at the same time under one key: a session takes the lowest
// number of its key that no running session holds, and gives it back when its lease goes. Any thread.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tavimond {

class SessionSlots {
 public:
  // Holds the lowest free number of `key` for as long as it lives.
  class Lease {
   public:
    Lease(std::shared_ptr<SessionSlots> slots, std::string key);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    int slot() const { return slot_; }

   private:
    std::shared_ptr<SessionSlots> slots_;
    std::string key_;
    int slot_ = 0;
  };

 private:
  std::mutex lock_;
  std::map<std::string, std::set<int>> held_;
};

}  // namespace tavimond
