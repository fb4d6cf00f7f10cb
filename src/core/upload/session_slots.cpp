/*
 * A lease edits the shared table under its mutex when made and when destroyed.
 */
#include "core/upload/session_slots.hpp"

namespace tavimond {

SessionSlots::Lease::Lease(std::shared_ptr<SessionSlots> slots, std::string key)
    : slots_(std::move(slots)), key_(std::move(key)) {
  std::lock_guard guard(slots_->lock_);
  // With 0 and 2 held, the search stops at 1.
  std::set<int>& held = slots_->held_[key_];
  while (held.contains(slot_)) ++slot_;
  held.insert(slot_);
}

SessionSlots::Lease::~Lease() {
  std::lock_guard guard(slots_->lock_);
  const auto found = slots_->held_.find(key_);
  if (found == slots_->held_.end()) return;
  found->second.erase(slot_);
  // Dropping the empty set keeps unused keys from piling up.
  if (found->second.empty()) slots_->held_.erase(found);
}

}  // namespace tavimond
