/*
 * Drives ConnectionAlivePolicy, built from a step and a limit, with successive byte counts and
 * checks its timeout, trickle mode and alive state.
 */
#include "QRM/Source/Common/ConnectionAlivePolicy.h"

#include <gtest/gtest.h>

namespace {

TEST(ConnectionAlivePolicyTest, StretchesByStepUntilLimitWithoutProgress) {
    ConnectionAlivePolicy p(10, 30);
    // The first check already stretches the timeout, 10 to 20; the second reaches the limit of 30
    // and is still alive, and the third would pass it.
    p.check(5);
    EXPECT_TRUE(p.isTrickleMode());
    EXPECT_EQ(p.timeout(), 20);
    p.check(5);
    EXPECT_EQ(p.timeout(), 30);
    EXPECT_TRUE(p.isAlive());
    p.check(5);
    EXPECT_FALSE(p.isAlive());
    p.check(9);  // progress does not bring it back
    EXPECT_FALSE(p.isAlive());
}

TEST(ConnectionAlivePolicyTest, FirstCheckBeyondLimitIsDead) {
    ConnectionAlivePolicy p(10, 15);
    // 10 + 10 would pass 15, so the timeout stays at 10.
    p.check(1);
    EXPECT_FALSE(p.isAlive());
    EXPECT_TRUE(p.isTrickleMode());
    EXPECT_EQ(p.timeout(), 10);
}

TEST(ConnectionAlivePolicyTest, ProgressMovesByteCountsWithoutStretching) {
    ConnectionAlivePolicy p(10, 100);
    p.check(1);
    p.check(4);
    EXPECT_EQ(p.timeout(), 20);
    EXPECT_EQ(p.bytesBefore(), 1u);
    EXPECT_EQ(p.bytesNow(), 4u);
    EXPECT_TRUE(p.isValid());
    p.invalidate();
    EXPECT_FALSE(p.isValid());
}

}  // namespace
