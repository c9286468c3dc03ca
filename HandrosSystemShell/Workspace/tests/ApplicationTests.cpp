#include <gtest/gtest.h>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "WorkspaceTestSupport.h"
#include "kestros/scene/ProcessAssertion.h"

namespace {

using namespace std::chrono_literals;
using kestros::plist::Value;
namespace scene = kestros::scene;

std::shared_ptr<scene::ApplicationInfo> info(const std::string& id, Value dict = Value::dictionary({}), int64_t type = 2) {
    auto i = std::make_shared<scene::ApplicationInfo>();
    i->bundleIdentifier = id;
    i->type = type;
    i->displayName = id;
    i->infoDictionary = dict;
    for (auto& e : dict["UIBackgroundModes"].elements()) i->backgroundModes.push_back(e.stringValue());
    return i;
}

class ApplicationTest : public kestros::testing::DeviceTest {};

enum Op { WillActivate, DidActivateToken, DidActivateOther, DidFail, WillDeactivateEO, WillDeactivate, DidDeactivateEO, DidDeactivate };

struct Transition {
    int32_t from;
    Op op;
    bool running;
    int32_t to;
};

// Drives a record into a state through accepted steps only.
void driveTo(HDRSHLApplication& a, int32_t state) {
    a.setRunning(true);
    switch (state) {
        case 0: return;
        case 1: a.willActivate(); return;
        case 3: a.willActivate(); a.setActivateTransactionID(9); a.didActivateWithTransactionID(9); return;
        case 4: driveTo(a, 3); a.willDeactivateForEventsOnly(true); return;
        case 5: driveTo(a, 4); a.didDeactivateForEventsOnly(true); return;
        case 2: driveTo(a, 5); a.willActivate(); return;
        case 6: driveTo(a, 3); a.willDeactivateForEventsOnly(false); return;
        case 7: driveTo(a, 6); a.didDeactivateForEventsOnly(false); return;
    }
}

TEST_F(ApplicationTest, ActivationMachineFollowsItsTransitionTable) {
    const Transition table[] = {
        {0, WillActivate, true, 1},       {7, WillActivate, true, 1},      {5, WillActivate, true, 2},
        {3, WillActivate, true, 3},       {1, DidActivateToken, true, 3},  {2, DidActivateToken, true, 3},
        {1, DidActivateOther, true, 1},   {1, DidFail, true, 7},           {3, DidFail, true, 3},
        {3, WillDeactivateEO, true, 4},   {3, WillDeactivate, true, 6},    {3, WillDeactivate, false, 0},
        {4, WillDeactivateEO, true, 4},   {6, WillDeactivate, true, 6},    {4, DidDeactivateEO, true, 5},
        {6, DidDeactivate, true, 7},      {6, DidDeactivateEO, true, 6},   {6, DidDeactivate, false, 0},
        {0, DidDeactivate, true, 7},      {5, WillDeactivate, true, 6},
    };
    for (auto& t : table) {
        auto a = HDRSHLApplication::create(info("com.example.m"));
        driveTo(*a, t.from);
        ASSERT_EQ(a->activationState(), t.from) << "setup for " << t.from;
        a->setRunning(t.running);
        a->setActivateTransactionID(42);
        switch (t.op) {
            case WillActivate: a->willActivate(); break;
            case DidActivateToken: a->didActivateWithTransactionID(42); break;
            case DidActivateOther: a->didActivateWithTransactionID(43); break;
            case DidFail: a->didFailToActivate(); break;
            case WillDeactivateEO: a->willDeactivateForEventsOnly(true); break;
            case WillDeactivate: a->willDeactivateForEventsOnly(false); break;
            case DidDeactivateEO: a->didDeactivateForEventsOnly(true); break;
            case DidDeactivate: a->didDeactivateForEventsOnly(false); break;
        }
        EXPECT_EQ(a->activationState(), t.to) << "from " << t.from << " op " << t.op << " running " << t.running;
    }
}

TEST_F(ApplicationTest, ActivationClearsTheURLEvenWhenRefused) {
    auto a = HDRSHLApplication::create(info("com.example.u"));
    a->setObjectForActivationSetting(Value("u://x"), kHDRSHLActivationSettingURL);
    EXPECT_FALSE(a->didActivateWithTransactionID(1));
    EXPECT_FALSE(a->url());
}

TEST_F(ApplicationTest, FailureCountersStopAtTheirTop) {
    auto a = HDRSHLApplication::create(info("com.example.c"));
    for (int i = 0; i < 300; ++i) a->didExitWithType(kHDRSHLExitTypeCrash, 0);
    EXPECT_EQ(a->failedLaunchCount(), 255) << "a wrap to 0 would make it relaunchable again";
    for (int i = 0; i < 300; ++i) a->terminationAssertionAddedWithReason(255);
    a->terminationAssertionRemovedWithReason(255);
    EXPECT_TRUE(a->isAnyTerminationAssertionHeld());
}

struct OrientationCase {
    const char* single;              // UIInterfaceOrientation, or nullptr
    std::vector<const char*> list;   // UISupportedInterfaceOrientations
    int requested;
    int expected;
};

TEST_F(ApplicationTest, LaunchingOrientationFollowsTheSupportedList) {
    const OrientationCase cases[] = {
        {"UIInterfaceOrientationLandscapeRight", {}, 1, 3},
        {"UIInterfaceOrientationLandscapeRight", {}, 4, 3},
        {nullptr, {"UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationLandscapeRight"}, 1, 4},
        {nullptr, {"UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationLandscapeRight"}, 3, 3},
        {nullptr, {"UIInterfaceOrientationPortrait"}, 2, 1},
        {nullptr, {}, 3, 1},
    };
    for (auto& c : cases) {
        kestros::plist::Dictionary d;
        if (c.single) d.set("UIInterfaceOrientation", Value(c.single));
        if (!c.list.empty()) {
            std::vector<Value> v;
            for (auto* s : c.list) v.emplace_back(s);
            d.set("UISupportedInterfaceOrientations", Value::array(v));
        }
        auto a = HDRSHLApplication::create(info("com.example.o", d));
        EXPECT_EQ(a->launchingInterfaceOrientationForOrientation(c.requested), c.expected)
            << (c.single ? c.single : "-") << " requested " << c.requested;
    }
}

TEST_F(ApplicationTest, ProgressNotifiesOnlyWhenItsAnswerChanges) {
    auto a = HDRSHLApplication::create(info("com.example.p"));
    int posts = 0;
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kHDRSHLApplicationShowsProgressChangedNotification, a.get(), [&](auto&) { ++posts; });
    a->setShowsProgress(false);
    a->setShowsProgress(true);
    a->setShowsProgress(true);
    a->setShowsProgress(false);
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(a->showsProgress());
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ApplicationTest, TransientResumesShareOneAssertionAndExtendTheirTimer) {
    auto a = HDRSHLApplication::create(info("com.example.r"));
    a->setRunning(true);
    a->resumeForContentAvailable();
    auto first = a->transientProcessAssertion();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name(), "ContentAvailable");
    advance(3s);
    a->resumeToQuit();
    ASSERT_TRUE(a->transientProcessAssertion());
    EXPECT_EQ(a->transientProcessAssertion()->name(), "Quit, ContentAvailable");
    EXPECT_EQ(scene::ProcessAssertion::assertionsForBundleIdentifier("com.example.r").size(), 1u);
    advance(9s);
    EXPECT_TRUE(a->transientProcessAssertion()) << "the quit resume lasts 10 s from its start";
    advance(2s);
    EXPECT_FALSE(a->transientProcessAssertion());
    EXPECT_TRUE(scene::ProcessAssertion::assertionsForBundleIdentifier("com.example.r").empty());
}

TEST_F(ApplicationTest, ResumeOfAStoppedAppArmsTheTimerWithoutAnAssertion) {
    auto a = HDRSHLApplication::create(info("com.example.n"));
    a->resumeForContentAvailable();
    EXPECT_FALSE(a->transientProcessAssertion());
    EXPECT_EQ(a->_transientIdentifier(), "ContentAvailable");
    advance(6s);
    EXPECT_EQ(a->_transientIdentifier(), "") << "the timer dropped the resume";
}

TEST_F(ApplicationTest, ContextStackRestoresActivationButNotStateSettings) {
    auto a = HDRSHLApplication::create(info("com.example.s"));
    a->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    a->pushActivationContext();
    a->clearActivationSettings();
    a->setFlagForStateSetting(kHDRSHLFlagYes, kHDRSHLStateSettingAnimate);
    a->popActivationContext();
    EXPECT_TRUE(a->boolForActivationSetting(kHDRSHLActivationSettingSuspended));
    EXPECT_TRUE(a->boolForStateSetting(kHDRSHLStateSettingAnimate));
    a->popActivationContext();  // empty: logged and ignored
    EXPECT_EQ(a->activationContextStackSize(), 0u);
}

TEST_F(ApplicationTest, PerPresentationDefaultsPreferShippedSchemeEntriesAndStoredValues) {
    HDRSHLApplication::setShippedDefaultsForTests(Value::dictionary(
        {{"com.example.d", Value::dictionary({{kHDRSHLDefaultStatusBarStyleKey, Value(1)}})},
         {"com.example.d-maps", Value::dictionary({{kHDRSHLDefaultStatusBarStyleKey, Value(2)}})}}));
    HDRSHLApplication::setDefaultValue(Value(3), kHDRSHLDefaultStatusBarStyleKey, "com.example.d");
    EXPECT_EQ(HDRSHLApplication::defaultValueForKey(kHDRSHLDefaultStatusBarStyleKey, "com.example.d", std::string("maps"))->asInt64(), 2);
    EXPECT_EQ(HDRSHLApplication::defaultValueForKey(kHDRSHLDefaultStatusBarStyleKey, "com.example.d", std::nullopt)->asInt64(), 3);
    HDRSHLApplication::setDefaultValue(std::nullopt, kHDRSHLDefaultStatusBarStyleKey, "com.example.d");
    EXPECT_EQ(HDRSHLApplication::defaultValueForKey(kHDRSHLDefaultStatusBarStyleKey, "com.example.d", std::nullopt)->asInt64(), 1);
    // Identifiers never leave the store's folder.
    HDRSHLApplication::setDefaultValue(Value(1), "k", "../escape");
    EXPECT_FALSE(HDRSHLApplication::defaultValueForKey("k", "../escape", std::nullopt));
}

}  // namespace
