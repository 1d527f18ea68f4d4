/*
 * Checks that a registry holds one value per type, at an address that stays the same through later
 * registrations.
 */
#include "shell/state.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qvn::shell {
namespace {

struct Locked {
  explicit Locked(int v) : value(v) {}
  std::mutex lock;  // cannot move: states are built in place
  int value;
};

TEST(StateRegistry, KeepsOneValuePerTypeForTheLifeOfTheRegistry) {
  StateRegistry states;
  EXPECT_EQ(states.get<Locked>(), nullptr);
  EXPECT_TRUE(states.emplace<Locked>(1));
  Locked* first = states.get<Locked>();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(states.emplace<Locked>(2)) << "a second registration keeps the first value";
  EXPECT_EQ(states.get<Locked>(), first);
  // The same address alone would not rule out an overwrite in place, so the value is checked too.
  EXPECT_EQ(first->value, 1);
  EXPECT_TRUE(states.manage(std::make_unique<int>(5)));
  EXPECT_EQ(*states.get<int>(), 5);
  EXPECT_EQ(states.get<Locked>(), first) << "registering another type moves nothing";
}

}  // namespace
}  // namespace qvn::shell
