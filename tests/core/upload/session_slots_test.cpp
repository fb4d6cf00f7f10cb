/*
 * Checks that a lease takes the lowest free number of its key and gives it back when destroyed.
 */
#include "core/upload/session_slots.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tavimond {
namespace {

TEST(SessionSlots, LowestFreeNumberPerKey) {
  const auto slots = std::make_shared<SessionSlots>();
  // In an optional, so that reset() can end this lease while second still holds 1.
  std::optional<SessionSlots::Lease> first(std::in_place, slots, "a");
  const SessionSlots::Lease second(slots, "a");
  const SessionSlots::Lease other(slots, "b");
  EXPECT_EQ(first->slot(), 0);
  EXPECT_EQ(second.slot(), 1);
  EXPECT_EQ(other.slot(), 0);
  first.reset();
  EXPECT_EQ(SessionSlots::Lease(slots, "a").slot(), 0);  // given back, taken again
  const SessionSlots::Lease third(slots, "a");
  EXPECT_EQ(third.slot(), 0);
  // third holds 0 and second holds 1, so 2 is next.
  EXPECT_EQ(SessionSlots::Lease(slots, "a").slot(), 2);
}

}  // namespace
}  // namespace tavimond
