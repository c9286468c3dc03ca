/*
 * Checks that holding a termination assertion ends an application's running process and blocks new
 * launches until the last hold on its identifier is gone. Each test acquires through a helper that
 * turns the asynchronous answer into a returned pair, then asks the process manager or
 * preventsLaunch whether the hold counts. The process manager is a shared instance, so the fixture
 * switches it to simulated mode before a test creates a process.
 */
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kestros/scene/ApplicationTerminationAssertion.h"
#include "kestros/scene/ProcessManager.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::scene {
namespace {

using namespace std::chrono_literals;

class TerminationAssertionTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ProcessManager::sharedInstance().setSimulated(true);
    }

    // Creates an assertion and waits (bounded) for the manager's answer.
    std::pair<ApplicationTerminationAssertionPtr, std::optional<std::string>> acquire(const std::string& bundle) {
        // The callback owns a share of the promise, so an answer that arrives after this function
        // has returned still has somewhere to go. A promise takes one value, so a second answer
        // would throw.
        auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
        auto future = answer->get_future();
        auto a = ApplicationTerminationAssertion::create(bundle, TerminationAssertionReason::Critical,
                                                         [answer](const std::optional<std::string>& e) { answer->set_value(e); });
        // A null assertion is returned without waiting, since the wait is for an answer that
        // belongs to a created one.
        if (!a) return {nullptr, std::nullopt};
        EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
        // An empty error accompanies both success and a null assertion, so callers check the
        // pointer before reading the error.
        return {a, future.get()};
    }
};

TEST_F(TerminationAssertionTest, HeldAssertionEndsTheAppAndRefusesLaunchesUntilInvalidated) {
    auto& pm = ProcessManager::sharedInstance();
    auto running = pm.createApplicationProcess("com.example.app", {});
    ASSERT_TRUE(running);

    auto [a, error] = acquire("com.example.app");
    ASSERT_TRUE(a);
    EXPECT_FALSE(error);
    EXPECT_TRUE(a->isValid());
    // The exit of the running process is checked after the queued work has run, not straight after
    // the answer.
    drain();
    EXPECT_FALSE(running->isRunning());
    ASSERT_TRUE(running->exitContext());
    EXPECT_EQ(running->exitContext()->terminationReason, kTerminationReasonAssertion);

    std::string launchError;
    // The earlier process has already ended, so this refusal comes from the hold on the identifier
    // and not from a duplicate launch.
    EXPECT_EQ(pm.createApplicationProcess("com.example.app", {}, &launchError), nullptr);
    EXPECT_FALSE(launchError.empty());
    EXPECT_TRUE(pm.createApplicationProcess("com.example.other", {})) << "other apps are not held";

    a->invalidate();
    EXPECT_FALSE(a->isValid());
    EXPECT_TRUE(pm.createApplicationProcess("com.example.app", {}));
}

TEST_F(TerminationAssertionTest, LaunchesStayRefusedWhileAnyAssertionForTheAppIsHeld) {
    auto [first, e1] = acquire("com.example.app");
    auto [second, e2] = acquire("com.example.app");
    ASSERT_TRUE(first && second);
    first->invalidate();
    // The repeated call must not release a second hold. If each call lowered a count, two holds
    // would reach 0 here while the second assertion is still held.
    first->invalidate();
    EXPECT_TRUE(ApplicationTerminationAssertion::preventsLaunch("com.example.app"));
    second->invalidate();
    EXPECT_FALSE(ApplicationTerminationAssertion::preventsLaunch("com.example.app"));
}

TEST_F(TerminationAssertionTest, ReleasedAssertionNoLongerHolds) {
    auto [a, error] = acquire("com.example.app");
    ASSERT_TRUE(a);
    // This drops the last reference without calling invalidate(), so destruction alone has to
    // release the hold.
    a.reset();
    EXPECT_FALSE(ApplicationTerminationAssertion::preventsLaunch("com.example.app"));
}

TEST_F(TerminationAssertionTest, RefusedAssertionReportsItsErrorAndHoldsNothing) {
    ApplicationTerminationAssertion::setRefusalForTests("busy");
    auto [a, error] = acquire("com.example.app");
    // A refusal still yields an object; the failure shows in the callback's error and in
    // isValid(), not as a null pointer.
    ASSERT_TRUE(a);
    EXPECT_EQ(error, "busy");
    EXPECT_FALSE(a->isValid());
    EXPECT_FALSE(ApplicationTerminationAssertion::preventsLaunch("com.example.app"));
}

TEST_F(TerminationAssertionTest, NoAssertionForAnEmptyIdentifier) {
    EXPECT_EQ(ApplicationTerminationAssertion::create("", TerminationAssertionReason::Installation, nullptr), nullptr);
}

}  // namespace
}  // namespace kestros::scene
