#include <gtest/gtest.h>

#include "Whirlex/Testing/WLXNextActivationIsForTesting.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

class NextActivationTest : public kestros::testing::DeviceTest {};

// Only the first activation after the set counts as a test.
TEST_F(NextActivationTest, FlagClearsAfterOneActivation) {
    EXPECT_FALSE(WLXTakeNextActivationIsForTesting());
    WLXSetNextActivationIsForTesting(true);
    EXPECT_TRUE(WLXNextActivationIsForTesting());
    EXPECT_TRUE(WLXTakeNextActivationIsForTesting());
    EXPECT_FALSE(WLXTakeNextActivationIsForTesting());
    EXPECT_FALSE(WLXNextActivationIsForTesting());
}

}  // namespace
}  // namespace whirlex
