#include <gtest/gtest.h>

#include <set>

#include "kestros/account/VRLLoginCodeSource.h"
#include "kestros/base/Singleton.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::account {
namespace {

class VRLLoginCodeSourceTest : public testing::DeviceTest {};

TEST_F(VRLLoginCodeSourceTest, DeviceCodesAreSixDigitsAndVary) {
    std::set<uint32_t> seen;
    for (int i = 0; i < 64; ++i) {
        auto answer = VRLLoginCodeSource::generateCode();
        ASSERT_TRUE(answer.code);
        EXPECT_EQ(answer.errorCode, 0);
        EXPECT_LT(*answer.code, VRLLoginCodeSource::kCodeLimit);
        seen.insert(*answer.code);
    }
    // 64 draws of a million values: a repeat is rare, a constant source is a fault.
    EXPECT_GT(seen.size(), 60u);
}

TEST_F(VRLLoginCodeSourceTest, HookAnswersUntilRemovedOrReset) {
    VRLLoginCodeSource::setHookForTesting([] { return VRLLoginCodeAnswer{std::nullopt, -25300}; });
    auto refused = VRLLoginCodeSource::generateCode();
    EXPECT_FALSE(refused.code);
    EXPECT_EQ(refused.errorCode, -25300);

    VRLLoginCodeSource::setHookForTesting([] { return VRLLoginCodeAnswer{uint32_t(4294967295u), 0}; });
    EXPECT_EQ(VRLLoginCodeSource::generateCode().code, 4294967295u);
    VRLLoginCodeSource::setHookForTesting(nullptr);
    EXPECT_LT(VRLLoginCodeSource::generateCode().code.value(), VRLLoginCodeSource::kCodeLimit);

    // A hook a test left in place goes with the singletons.
    VRLLoginCodeSource::setHookForTesting([] { return VRLLoginCodeAnswer{std::nullopt, -1}; });
    resetSingletonsForTests();
    EXPECT_TRUE(VRLLoginCodeSource::generateCode().code);
}

}  // namespace
}  // namespace kestros::account
