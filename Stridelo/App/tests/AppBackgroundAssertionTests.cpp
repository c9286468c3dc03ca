// The background assertion wrapper: its time-out, its single invalidation and its creation's
// bounded wait for the assertion service, on the manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>

#include "Stridelo/App/SRLSessionBackgroundAssertion.h"
#include "Stridelo/App/tests/StrideloTestBundle.h"
#include "kestros/log/Log.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/testing/DeviceTest.h"

namespace stridelo {
namespace {

using namespace std::chrono_literals;
using kestros::scene::ProcessAssertion;

// Checks that SRLSessionBackgroundAssertion keeps a platform assertion valid until it is
// invalidated, released or timed out, and then ends it exactly once. assertionWithName acquires
// the assertion itself, while initWithAssertion wraps one handed in, here from countedAssertion,
// which counts the invalidations. Refusals and late answers are set through static switches on
// ProcessAssertion, so they outlast a wrapper. TearDown clears them, and the table-driven tests
// clear them before each row.
class AppBackgroundAssertionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Lets messages up to debug level through, so the log checks do not depend on the mask in
        // force before. The old mask is kept and put back in TearDown.
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        setEnvironment("KESTROS_BUNDLE_PATH", testing::layOutStrideloBundle(root()).string());
    }
    void TearDown() override {
        // The acquisition switches are static, so a refusal set by one test would otherwise reach
        // the next.
        ProcessAssertion::reset_();
        kestros::log::setlogmask(previousMask_);
        DeviceTest::TearDown();
    }
    // A platform assertion whose invalidations are counted.
    std::shared_ptr<ProcessAssertion> countedAssertion() {
        auto a = ProcessAssertion::create("com.quillon.Stridelo", 1, 10004, "Counted");
        // The handler holds a plain pointer to the fixture, so the assertion must be invalidated
        // or gone before the fixture is.
        a->setInvalidationHandler([this] { ++invalidations; });
        return a;
    }
    int invalidations = 0;
    int previousMask_ = 0;
};

TEST_F(AppBackgroundAssertionTest, NamedAssertionIsTheAppsOwnWithFlagsOneAndReason10004) {
    auto wrapper = SRLSessionBackgroundAssertion::assertionWithName("WorkoutBackgroundSave", 180, [] {});
    ASSERT_TRUE(wrapper->assertion());
    EXPECT_EQ(wrapper->assertion()->bundleIdentifier(), "com.quillon.Stridelo");
    EXPECT_EQ(wrapper->assertion()->flags(), 1u);
    EXPECT_EQ(wrapper->assertion()->reason(), 10004);
    EXPECT_EQ(wrapper->assertion()->name(), "WorkoutBackgroundSave");
    EXPECT_TRUE(wrapper->assertion()->isValid());
    EXPECT_TRUE(wrapper->hasTimer());
    EXPECT_TRUE(logs().contains("[WRKT] Created background assertion"));
    wrapper->invalidate();
    EXPECT_FALSE(wrapper->assertion()->isValid());
    EXPECT_TRUE(logs().contains("[WRKT] Background assertion with name=WorkoutBackgroundSave was invalidated"));
}

// A time-out counts only above epsilon. For 0, epsilon itself, -1 and NaN the comparison timeout >
// epsilon is false, so no timer is armed and the assertion stays valid however long the clock
// runs.
TEST_F(AppBackgroundAssertionTest, TimeoutUpToEpsilonArmsNoTimer) {
    for (double timeout : {0.0, std::numeric_limits<double>::epsilon(), -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        bool fired = false;
        auto wrapper = SRLSessionBackgroundAssertion::initWithAssertion(countedAssertion(), timeout, [&] { fired = true; });
        EXPECT_FALSE(wrapper->hasTimer()) << timeout;
        advance(1h);
        EXPECT_FALSE(fired);
        EXPECT_TRUE(wrapper->assertion()->isValid());
    }
}

TEST_F(AppBackgroundAssertionTest, InvalidateTwiceInvalidatesThePlatformAssertionOnce) {
    auto wrapper = SRLSessionBackgroundAssertion::initWithAssertion(countedAssertion(), 30, [] {});
    wrapper->invalidate();
    wrapper->invalidate();
    EXPECT_TRUE(wrapper->isInvalidated());
    EXPECT_EQ(invalidations, 1);
    // Releasing the wrapper also invalidates, as the next test shows, so the count must stay at 1
    // here too.
    wrapper.reset();
    EXPECT_EQ(invalidations, 1);
}

TEST_F(AppBackgroundAssertionTest, ReleaseBeforeTheTimeoutInvalidatesAndNeverCallsTheHandler) {
    bool fired = false;
    auto wrapper = SRLSessionBackgroundAssertion::initWithAssertion(countedAssertion(), 10, [&] { fired = true; });
    // Kept apart from the wrapper, so the platform assertion can still be asked for its state once
    // the wrapper is gone.
    auto platform = wrapper->assertion();
    wrapper.reset();
    EXPECT_EQ(invalidations, 1);
    EXPECT_FALSE(platform->isValid());
    advance(60s);
    EXPECT_FALSE(fired);
}

TEST_F(AppBackgroundAssertionTest, TimeoutCallsTheHandlerWhileValidThenInvalidates) {
    // Declared before it is assigned because the time-out handler looks at the wrapper through
    // this variable.
    std::shared_ptr<SRLSessionBackgroundAssertion> wrapper;
    bool validInHandler = false;
    int calls = 0;
    wrapper = SRLSessionBackgroundAssertion::initWithAssertion(countedAssertion(), 180, [&] {
        ++calls;
        // The handler runs before the invalidation, so an owner can still finish work under the
        // assertion.
        validInHandler = !wrapper->isInvalidated() && wrapper->assertion()->isValid();
    });
    advance(179s);
    EXPECT_EQ(calls, 0);
    // 179 s and 2 s make 181 s, just past the 180 s time-out; the first step alone must not fire
    // it.
    advance(2s);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(validInHandler);
    EXPECT_TRUE(wrapper->isInvalidated());
    EXPECT_EQ(invalidations, 1);
    EXPECT_TRUE(logs().contains("timed out (timeout=180.000000)"));
    // The timer runs once: another hour brings no second call.
    advance(1h);
    EXPECT_EQ(calls, 1);
}

// The handler drops the test's reference while the time-out is still being dealt with. The wrapper
// must get through that and still invalidate only once.
TEST_F(AppBackgroundAssertionTest, OwnerDroppingTheWrapperInTheHandlerEndsIt) {
    std::shared_ptr<SRLSessionBackgroundAssertion> wrapper;
    wrapper = SRLSessionBackgroundAssertion::initWithAssertion(countedAssertion(), 5, [&] { wrapper.reset(); });
    advance(10s);
    EXPECT_FALSE(wrapper);
    EXPECT_EQ(invalidations, 1);
}

TEST_F(AppBackgroundAssertionTest, AcquisitionFailuresAreLoggedAndTheWrapperStillReturned) {
    struct Case {
        const char* name;
        bool refuse;
        bool answers;
        const char* logged;
    };
    const Case cases[] = {
        {"refused", true, true, "[WRKT] Failed to acquire background assertion"},
        {"never answers", false, false, "[WRKT] Background assertion init failed to complete in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs().clear();
        // Clears the refusal or delay set by the row before, so each row meets only its own kind
        // of failure.
        ProcessAssertion::reset_();
        ProcessAssertion::setRefuseAcquisitionForTests(c.refuse);
        if (!c.answers) ProcessAssertion::setAcquisitionAnswerDelayForTests(ProcessAssertion::kNeverAnswer);
        // The wait is measured on the kestros clock. The small margin in the check below allows
        // for rounding in the subtraction.
        const double before = kestros::time::absoluteTime();
        bool fired = false;
        auto wrapper = SRLSessionBackgroundAssertion::assertionWithName("WorkoutBackgroundSave", 20, [&] { fired = true; });
        ASSERT_TRUE(wrapper);
        EXPECT_TRUE(logs().contains(c.logged));
        // The wait is bounded at 5 s.
        EXPECT_LE(kestros::time::absoluteTime() - before, 5.0 + 1e-6);
        // The time-out still runs.
        advance(21s);
        EXPECT_TRUE(fired);
    }
}

// The caller hears whether the assertion was granted in time.
TEST_F(AppBackgroundAssertionTest, AcquisitionTellsWhetherItWasGranted) {
    struct Case {
        const char* name;
        bool refuse;
        bool answers;
        bool acquired;
    };
    const Case cases[] = {{"granted", false, true, true}, {"refused", true, true, false}, {"never answers", false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessAssertion::reset_();
        ProcessAssertion::setRefuseAcquisitionForTests(c.refuse);
        if (!c.answers) ProcessAssertion::setAcquisitionAnswerDelayForTests(ProcessAssertion::kNeverAnswer);
        // Starts as the opposite of the expected answer, so a call that never writes the flag
        // fails in every row.
        bool acquired = !c.acquired;
        auto assertion = SRLAcquireProcessAssertion(3, 10004, "com.quillon.Stridelo", "failed", "late", &acquired);
        // An assertion object comes back even when it was refused or not answered, so the flag and
        // not the pointer tells whether it was granted.
        EXPECT_TRUE(assertion);
        EXPECT_EQ(acquired, c.acquired);
    }
}

}  // namespace
}  // namespace stridelo
