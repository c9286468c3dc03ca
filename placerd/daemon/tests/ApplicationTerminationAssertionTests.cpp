#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestros/base/Assert.h"
#include "kestros/scene/ApplicationTerminationAssertion.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/testing/DeviceTest.h"
#include "placerd/daemon/PLNApplicationTerminationAssertion.h"

namespace {

using kestros::scene::ApplicationTerminationAssertion;
using kestros::scene::ProcessManager;

class TerminationAssertionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ProcessManager::sharedInstance().setSimulated(true);
    }
    static bool held(const std::string& id) { return ApplicationTerminationAssertion::preventsLaunch(id); }
};

TEST_F(TerminationAssertionTest, GrantedAssertionStopsTheAppUntilInvalidated) {
    auto& pm = ProcessManager::sharedInstance();
    auto running = pm.createApplicationProcess("com.example.app", {});
    ASSERT_TRUE(running);

    auto a = PLNApplicationTerminationAssertion::initWithBundleIdentifier("com.example.app",
                                                                          PLNTerminationAssertionReasonCritical);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isHeld());
    EXPECT_TRUE(held("com.example.app")) << "granted before the caller got it back";
    drain();
    EXPECT_FALSE(running->isRunning());
    EXPECT_EQ(pm.createApplicationProcess("com.example.app", {}), nullptr);

    a->invalidate();
    a->invalidate();
    EXPECT_FALSE(a->isHeld());
    EXPECT_FALSE(held("com.example.app"));
    EXPECT_TRUE(pm.createApplicationProcess("com.example.app", {}));
    a.reset();  // released after invalidate: nothing stops
}

TEST_F(TerminationAssertionTest, EveryKnownReasonIsGranted) {
    for (uint8_t reason : {PLNTerminationAssertionReasonInstallation, PLNTerminationAssertionReasonCacheDeletion,
                           PLNTerminationAssertionReasonCritical}) {
        SCOPED_TRACE(int(reason));
        auto a = PLNApplicationTerminationAssertion::initWithBundleIdentifier("com.example.app", reason);
        ASSERT_TRUE(a);
        a->invalidate();
    }
}

TEST_F(TerminationAssertionTest, UnknownReasonStopsTheProcess) {
    // Tests run with assertions that throw; a program aborts here.
    EXPECT_THROW(PLNApplicationTerminationAssertion::initWithBundleIdentifier("com.example.app", 2),
                 kestros::AssertionFailure);
    EXPECT_TRUE(logs().contains("Unknown reason: 2"));
    EXPECT_FALSE(held("com.example.app"));
}

TEST_F(TerminationAssertionTest, RefusedAssertionGivesNoneAndIsInvalidatedAtOnce) {
    ApplicationTerminationAssertion::setRefusalForTests("the app is busy");
    EXPECT_EQ(PLNApplicationTerminationAssertion::initWithBundleIdentifier("com.example.app",
                                                                           PLNTerminationAssertionReasonCritical),
              nullptr);
    EXPECT_TRUE(logs().contains("Failed to acquire termination assertion for com.example.app : the app is busy"));
    EXPECT_FALSE(held("com.example.app"));
    EXPECT_EQ(ApplicationTerminationAssertion::heldCount("com.example.app"), 0u);
}

TEST_F(TerminationAssertionTest, AssertionTheManagerCannotMakeGivesNone) {
    ApplicationTerminationAssertion::setCreationFailsForTests(true);
    EXPECT_EQ(PLNApplicationTerminationAssertion::initWithBundleIdentifier("com.example.app",
                                                                           PLNTerminationAssertionReasonCritical),
              nullptr);
    EXPECT_TRUE(logs().contains("Failed to create termination assertion for com.example.app"));
}

// Install threads take assertions at the same time; each waits only for its own answer.
TEST_F(TerminationAssertionTest, ConcurrentAcquisitionsEachGetTheirOwn) {
    std::vector<PLNApplicationTerminationAssertionPtr> got(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&got, i] {
            got[i] = PLNApplicationTerminationAssertion::initWithBundleIdentifier(
                "com.example.app" + std::to_string(i), PLNTerminationAssertionReasonCritical);
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(got[i]);
        EXPECT_EQ(got[i]->bundleIdentifier(), "com.example.app" + std::to_string(i));
        EXPECT_TRUE(held(got[i]->bundleIdentifier()));
        got[i]->invalidate();
    }
}

TEST(TerminationAssertionDeathTest, ReleaseWhileStillHeldStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            kestros::setAssertionPolicy(kestros::AssertionPolicy::Abort);
            auto a = PLNApplicationTerminationAssertion::initWithBundleIdentifier("com.example.app",
                                                                                  PLNTerminationAssertionReasonCritical);
            a.reset();
        },
        "released while still held");
}

}  // namespace
