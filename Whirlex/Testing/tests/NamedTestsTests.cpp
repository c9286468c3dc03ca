// The named-test dispatch: first row wins, overlapping prefixes in their order, internal installs only.

#include <gtest/gtest.h>

#include "Whirlex/Testing/WLXNamedTests.h"
#include "Whirlex/Testing/WLXNextActivationIsForTesting.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using kestros::plist::Value;
using T = WLXNamedTest;

class NamedTestsTest : public kestros::testing::DeviceTest {};

TEST_F(NamedTestsTest, DispatchOrder) {
    struct Case {
        const char* name;
        T test;
        const char* subject;
    };
    // Pairs of names that differ by a suffix show which rows match whole names: "unlockAgain" is
    // unknown, and "zoomOutAndInToFaceCurrentX" falls through to the general zoom with "CurrentX"
    // as its subject. The subject is what remains after the matched prefix, and is empty for
    // whole-name matches and unknown names.
    const Case cases[] = {
        {"unlock", T::Unlock, ""},
        {"unlockAgain", T::Unknown, ""},
        {"zoomOutAndInToFaceWithPausesUtility", T::ZoomOutAndInWithPauses, "Utility"},
        {"zoomOutAndInToFaceCurrent", T::ZoomOutAndInCurrent, ""},
        {"zoomOutAndInToFaceCurrentX", T::ZoomOutAndIn, "CurrentX"},
        {"createFaceModular", T::CreateFace, "Modular"},
        {"createComplicationsOnFaceModular", T::CreateComplications, "Modular"},
        {"scrollGlancesWithDummiesDetailed", T::ScrollGlances, "WithDummiesDetailed"},
        {"offsetThenCenterZoomInToFaceX", T::OffsetThenCenterZoomInToFace, "X"},
        {"nothing", T::Unknown, ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(WLXClassifyNamedTest(c.name, Value::dictionary({})), c.test) << c.name;
        EXPECT_EQ(WLXNamedTestSubject(c.name, c.test), c.subject) << c.name;
    }
    // A "resume" option outweighs the name: the same "unlock" that the table classifies as Unlock
    // becomes an Application test.
    EXPECT_EQ(WLXClassifyNamedTest("unlock", Value::dictionary({{"resume", Value(true)}})), T::Application);
}

TEST_F(NamedTestsTest, RunsOnlyOnInternalInstalls) {
    std::vector<std::string> reports;
    auto report = [&](const std::string& r) { reports.push_back(r); };
    // The refused run comes first, while the flag and the reports are still untouched, so the
    // checks below prove that it changed neither.
    EXPECT_FALSE(WLXRunNamedTest("unlock", Value::dictionary({}), false, report));
    EXPECT_FALSE(WLXNextActivationIsForTesting());
    EXPECT_TRUE(reports.empty());
    // True means the name was taken up, not that the test passed: with only a report hook the
    // unlock fails at once, yet the call returns true and the activation flag is set.
    EXPECT_TRUE(WLXRunNamedTest("unlock", Value::dictionary({}), true, report));
    EXPECT_TRUE(WLXNextActivationIsForTesting());
    EXPECT_EQ(reports, (std::vector<std::string>{"started unlock", "failed unlock"}));
    EXPECT_FALSE(WLXRunNamedTest("nothing", Value::dictionary({}), true, report));
}

// "panAround" hands its name, distance and count to the icon field's scripted pan.
TEST_F(NamedTestsTest, PanAroundRunsTheIconFieldsScriptedPan) {
    std::vector<std::string> reports;
    WLXNamedTestEnvironment env;
    env.report = [&](const std::string& r) { reports.push_back(r); };
    // The options carry a double and a 64-bit integer, while the hook takes a float and a 32-bit
    // integer; the checks below cover that conversion too.
    auto options = Value::dictionary({{"panDistance", Value(35.5)}, {"panCount", Value(int64_t(3))}});
    EXPECT_TRUE(WLXRunNamedTest("panAroundLauncher", options, true, env));
    EXPECT_EQ(reports, (std::vector<std::string>{"started panAroundLauncher", "failed panAroundLauncher"}))
        << "without an icon field the test fails at once";
    reports.clear();
    std::string ran;
    float distance = 0;
    int32_t count = 0;
    env.panAround = [&](const std::string& n, float d, int32_t c) { ran = n, distance = d, count = c; };
    EXPECT_TRUE(WLXRunNamedTest("panAroundLauncher", options, true, env));
    EXPECT_EQ(ran, "panAroundLauncher");
    EXPECT_FLOAT_EQ(distance, 35.5f);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(reports.empty()) << "the field reports the start and the finish itself";
}

// The notification list's scroll runs once the clock face shows; the list reports the test itself.
TEST_F(NamedTestsTest, NotificationListScrollRunsAfterTheClockFaceShows) {
    std::vector<std::string> reports, steps;
    WLXNamedTestEnvironment env;
    env.report = [&](const std::string& r) { reports.push_back(r); };
    EXPECT_TRUE(WLXRunNamedTest("scrollNotificationCenterTestLong", Value::dictionary({}), true, env));
    EXPECT_EQ(reports, (std::vector<std::string>{"started scrollNotificationCenterTestLong",
                                                 "failed scrollNotificationCenterTestLong"}))
        << "without the list the test fails at once";
    reports.clear();
    std::function<void()> clockShown;
    // Keeps the completion instead of calling it, so the test can look at the moment between
    // asking for the clock face and its appearance.
    env.launchClock = [&](std::function<void()> done) {
        steps.push_back("clockFace");
        clockShown = std::move(done);
    };
    env.scrollNotificationCenter = [&](const std::string& n) { steps.push_back("scroll " + n); };
    EXPECT_TRUE(WLXRunNamedTest("scrollNotificationCenterTestLong", Value::dictionary({}), true, env));
    EXPECT_EQ(steps, std::vector<std::string>{"clockFace"});
    // Stops here if no completion was handed over, because calling an empty std::function throws.
    ASSERT_TRUE(clockShown);
    clockShown();
    EXPECT_EQ(steps, (std::vector<std::string>{"clockFace", "scroll scrollNotificationCenterTestLong"}));
    EXPECT_TRUE(reports.empty());
}

// The unlock test's finish is reported only after the next rendering commit, and unknown names go
// to the alert providers before the base class.
TEST_F(NamedTestsTest, UnlockFinishesAfterTheNextCommitAndUnknownNamesAreOfferedOn) {
    std::vector<std::string> reports;
    bool locked = false;
    std::function<void()> lockChanged, pendingCommit;
    WLXNamedTestEnvironment env;
    env.report = [&](const std::string& r) { reports.push_back(r); };
    env.isPasscodeLocked = [&] { return locked; };
    // Holds one observer at a time. The returned function ends the registration by emptying that
    // slot, which the test later reads to see that the observer is gone.
    env.observeLockState = [&](std::function<void()> changed) -> std::function<void()> {
        lockChanged = changed;
        return [&] { lockChanged = nullptr; };
    };
    // Calls a copy because ending the registration empties lockChanged, which would otherwise
    // destroy the closure while it is still running.
    auto tell = [&] {
        auto observer = lockChanged;  // the observer may end its own registration
        if (observer) observer();
    };
    env.lockDeviceImmediately = [&] {
        // Set before the observer is told, so that an observer asking isPasscodeLocked gets the
        // new answer; the unlock hook keeps the same order.
        locked = true;
        tell();
    };
    env.unlockDeviceWithPasscode = [&](const std::string&) {
        locked = false;
        tell();
    };
    // Parks the block until the test calls it, which stands for the next commit and makes the time
    // before it observable.
    env.afterNextCommit = [&](std::function<void()> block) { pendingCommit = std::move(block); };
    std::vector<std::string> offered;
    env.alertManagerRunTest = [&](const std::string& n, const Value&) {
        offered.push_back("alerts " + n);
        return n == "alertTest";
    };
    env.baseRunTest = [&](const std::string& n, const Value&) {
        offered.push_back("base " + n);
        return n == "unlock";
    };

    EXPECT_TRUE(WLXRunNamedTest("unlock", Value::dictionary({}), true, env));
    // The hooks tell the observer synchronously, so the device is already unlocked when the call
    // returns; only the commit holds back the finish.
    EXPECT_EQ(reports, std::vector<std::string>{"started unlock"});
    EXPECT_FALSE(lockChanged) << "the registration ends once unlocked";
    ASSERT_TRUE(pendingCommit);
    pendingCommit();
    EXPECT_EQ(reports, (std::vector<std::string>{"started unlock", "finished unlock"}));

    offered.clear();
    EXPECT_TRUE(WLXRunNamedTest("alertTest", Value::dictionary({}), true, env));
    EXPECT_FALSE(WLXRunNamedTest("unlockX", Value::dictionary({}), true, env));
    // The alert providers accept "alertTest", so the base class is not asked about it. Both turn
    // down "unlockX", and the run returns false.
    EXPECT_EQ(offered, (std::vector<std::string>{"alerts alertTest", "alerts unlockX", "base unlockX"}));
}

}  // namespace
}  // namespace whirlex
