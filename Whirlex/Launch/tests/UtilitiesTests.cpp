// The shell's small shared pieces: rectangles as text, reachability status, connection sets and
// type-checked dictionaries.

#include <cmath>

#include <gtest/gtest.h>

#include "Whirlex/Launch/WLXReachability.h"
#include "Whirlex/Launch/WLXUtilities.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Animation.h"
#include "kestros/ui/Layer.h"
#include "kestros/ui/View.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {
namespace {

using namespace kestros;
namespace F = WLXReachabilityFlag;

TEST(UtilitiesTest, RectTextRoundTrips) {
    ui::Rect r{1, 2, 3, 4};
    EXPECT_EQ(WLXStringFromRect(r), "{1, 2} {3, 4}");
    auto back = WLXRectValue(WLXStringFromRect(r));
    EXPECT_EQ(back.origin.x, 1);
    EXPECT_EQ(back.size.height, 4);
}

// Empty parts between separators never count as numbers, and a short text is the zero rect.
TEST(UtilitiesTest, RectParserCountsOnlyNonEmptyParts) {
    struct Case {
        const char* text;
        ui::Rect expected;
    };
    const Case cases[] = {
        {"{1, 2}", {}},
        {"{{,,,}}", {}},
        {"  {5,,6}   ", {}},
        {"{1.5,  2.5} {3 , 4}", {1.5, 2.5, 3, 4}},
        {"{7, 8} {9, 10} {11, 12}", {7, 8, 9, 10}},
        {"", {}},
    };
    for (auto& c : cases) {
        auto r = WLXRectValue(c.text);
        EXPECT_EQ(r.origin.x, c.expected.origin.x) << c.text;
        EXPECT_EQ(r.origin.y, c.expected.origin.y) << c.text;
        EXPECT_EQ(r.size.width, c.expected.size.width) << c.text;
        EXPECT_EQ(r.size.height, c.expected.size.height) << c.text;
    }
}

TEST(UtilitiesTest, NetworkStatusForFlags) {
    struct Case {
        uint32_t flags;
        WLXNetworkStatus network, local;
    };
    using S = WLXNetworkStatus;
    const Case cases[] = {
        {0, S::NotReachable, S::NotReachable},
        {F::kReachable, S::ReachableViaWiFi, S::NotReachable},
        {F::kReachable | F::kIsDirect, S::ReachableViaWiFi, S::ReachableViaWiFi},
        {F::kReachable | F::kIsWWAN, S::ReachableViaWWAN, S::NotReachable},
        {F::kReachable | F::kConnectionRequired, S::NotReachable, S::NotReachable},
        {F::kReachable | F::kConnectionRequired | F::kConnectionOnDemand, S::ReachableViaWiFi, S::NotReachable},
        {F::kReachable | F::kConnectionRequired | F::kConnectionOnTraffic | F::kInterventionRequired, S::NotReachable,
         S::NotReachable},
    };
    for (auto& c : cases) {
        EXPECT_EQ(WLXNetworkStatusForFlags(c.flags), c.network) << c.flags;
        EXPECT_EQ(WLXLocalWiFiStatusForFlags(c.flags), c.local) << c.flags;
    }
    EXPECT_EQ(WLXReachabilityFlagDescription(F::kReachable | F::kIsDirect, "networkStatusForFlags"),
              "Reachability Flag Status: -R ------d networkStatusForFlags");
}

TEST(UtilitiesTest, ConnectionEnumerationStopsAndRunsOutsideTheLock) {
    WLXClientConnections<int> set;
    for (int i = 0; i < 3; ++i) set.addClientConnection(std::make_shared<int>(i));
    int seen = 0;
    set.enumerateConnectionsWithBlock([&](const std::shared_ptr<int>& c, bool& stop) {
        ++seen;
        set.addClientConnection(std::make_shared<int>(99));  // would deadlock under the lock
        stop = seen == 2;
    });
    EXPECT_EQ(seen, 2);
    set.enumerateConnectionsWithBlock(nullptr);
}

TEST(UtilitiesTest, TypeSafeDictionaryReads) {
    auto d = plist::Value::dictionary({{"a", plist::Value("x")}, {"b", plist::Value(int64_t(1))}});
    EXPECT_TRUE(WLXTypeSafeObjectForKey(d, "a", plist::Type::String));
    EXPECT_FALSE(WLXTypeSafeObjectForKey(d, "b", plist::Type::String));
    EXPECT_FALSE(WLXTypeSafeObjectForKey(d, "c", plist::Type::String));
    auto same = WLXDictionaryByAddingEntries(d, plist::Value::dictionary({}));
    EXPECT_EQ(same, d);
    auto merged = WLXDictionaryByAddingEntries(d, plist::Value::dictionary({{"a", plist::Value("y")}}));
    EXPECT_EQ(merged.getString("a"), "y");
    EXPECT_EQ(merged.getInt("b"), 1);
}

TEST(UtilitiesTest, TypeSafeSetSetsOnlyWithBothObjectAndKey) {
    auto d = plist::Value::dictionary({{"a", plist::Value("x")}});
    EXPECT_EQ(WLXTypeSafeSetObject(d, std::nullopt, std::string("a")), d);
    EXPECT_EQ(WLXTypeSafeSetObject(d, plist::Value("y"), std::nullopt), d);
    EXPECT_EQ(WLXTypeSafeSetObject(d, plist::Value("y"), std::string("a")).getString("a"), "y");
}

class UtilitiesDeviceTest : public kestros::testing::DeviceTest {};

TEST_F(UtilitiesDeviceTest, ANotifierThatCannotStartSaysSoAndTheStatusIsStillRead) {
    auto internet = WLXReachability::reachabilityForInternetConnection();
    ASSERT_TRUE(internet);
    net::SimulatedNetwork::shared().setNotifierAvailable(false);
    EXPECT_FALSE(internet->startNotifier());
    EXPECT_EQ(internet->currentReachabilityStatus(), WLXNetworkStatus::ReachableViaWiFi);
    net::SimulatedNetwork::shared().setNotifierAvailable(true);
}

TEST_F(UtilitiesDeviceTest, ReachabilityFollowsTheNetworkAndTellsChangesOnTheQueueThatStartedIt) {
    auto internet = WLXReachability::reachabilityForInternetConnection();
    ASSERT_TRUE(internet);
    EXPECT_EQ(internet->currentReachabilityStatus(), WLXNetworkStatus::ReachableViaWiFi);
    std::vector<const void*> posted;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kWLXNetworkReachabilityChangedNotification, nullptr,
        [&](const notify::Notification& n) { posted.push_back(n.object); });
    bool started = false;
    dispatch::Queue::main()->async([&] { started = internet->startNotifier(); });
    drain();
    ASSERT_TRUE(started);
    net::SimulatedNetwork::shared().setReachable(true, true);
    drain();
    EXPECT_EQ(posted, std::vector<const void*>{internet.get()});
    EXPECT_NE(internet->flags(), 0u);
    EXPECT_EQ(internet->currentReachabilityStatus(), WLXNetworkStatus::ReachableViaWWAN);
    internet->stopNotifier();
    EXPECT_EQ(internet->flags(), 0u);
    net::SimulatedNetwork::shared().setReachable(false, false);
    drain();
    EXPECT_EQ(posted.size(), 1u) << "stopped: no more changes";
    EXPECT_EQ(internet->currentReachabilityStatus(), WLXNetworkStatus::NotReachable) << "read now";
    net::SimulatedNetwork::shared().setFlagsReadable(false);
    EXPECT_FALSE(internet->connectionRequired());
    EXPECT_EQ(internet->currentReachabilityStatus(), WLXNetworkStatus::NotReachable);
    net::SimulatedNetwork::shared().setFlagsReadable(true);
    notify::NotificationCenter::defaultCenter().removeObserver(token);

    // The local Wi-Fi observer answers only by the direct flag.
    auto local = WLXReachability::reachabilityForLocalWiFi();
    ASSERT_TRUE(local);
    local->setFlags(WLXReachabilityFlag::kReachable);
    EXPECT_EQ(local->currentReachabilityStatus(), WLXNetworkStatus::NotReachable);
    local->setFlags(WLXReachabilityFlag::kReachable | WLXReachabilityFlag::kIsDirect);
    EXPECT_EQ(local->currentReachabilityStatus(), WLXNetworkStatus::ReachableViaWiFi);
    auto host = WLXReachability::reachabilityWithHostName("time.example.org");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->currentReachabilityStatus(), WLXNetworkStatus::NotReachable);
    net::SimulatedNetwork::shared().setReachable(true, false);
    EXPECT_EQ(host->currentReachabilityStatus(), WLXNetworkStatus::ReachableViaWiFi);
    EXPECT_EQ(WLXReachability::reachabilityWithHostName(""), nullptr);
    uint8_t bad[3] = {3, 99, 0};
    EXPECT_EQ(WLXReachability::reachabilityWithAddress(bad, sizeof bad), nullptr);
}

TEST_F(UtilitiesDeviceTest, SpringParametersAnimationLastsTheSpringsSettlingDurationAfterItsDelay) {
    ui::Spring spring(2, 300, 40, 0);
    auto v = ui::View::create({0, 0, 10, 10});
    std::vector<bool> done;
    WLXAnimateWithParametersFromSpringAnimation(spring, 0.5, 0, [&] { v->setAlpha(0.2); },
                                                [&](bool finished) { done.push_back(finished); });
    auto anim = v->layer()->animation(ui::keys::kOpacity);
    ASSERT_NE(anim, nullptr);
    EXPECT_DOUBLE_EQ(anim->duration, spring.settlingDuration());
    advance(std::chrono::milliseconds(int64_t((0.5 + spring.settlingDuration()) * 1000) - 50));
    EXPECT_TRUE(done.empty());
    advance(std::chrono::milliseconds(100));
    EXPECT_EQ(done, std::vector<bool>{true});
}

TEST_F(UtilitiesDeviceTest, SpringParametersAnimationTakesTheCallersOptions) {
    ui::Spring spring(1, 200, 20, 0);
    auto v = ui::View::create({0, 0, 10, 10});
    WLXAnimateWithParametersFromSpringAnimation(spring, 0, ui::AnimationOptions::kRepeat | ui::AnimationOptions::kAutoreverse,
                                                [&] { v->setAlpha(0.5); }, {});
    auto anim = v->layer()->animation(ui::keys::kOpacity);
    ASSERT_NE(anim, nullptr);
    EXPECT_TRUE(std::isinf(anim->repeatCount));
    EXPECT_TRUE(anim->autoreverses);
    v->layer()->removeAllAnimations();
}

TEST_F(UtilitiesDeviceTest, UserInfoTimerCarriesItsObjectToEachFiringUntilInvalidated) {
    auto timer = std::make_shared<WLXUserInfoTimer>();
    timer->setUserInfo(plist::Value("tick"));
    std::vector<std::string> fired;
    timer->schedule(2, true, [&](wlx::WLXPITimer& t) {
        fired.push_back(static_cast<WLXUserInfoTimer&>(t).userInfo().stringValue());
        if (fired.size() == 2) t.invalidate();
    });
    advance(std::chrono::seconds(1));
    EXPECT_TRUE(fired.empty());
    advance(std::chrono::seconds(9));
    EXPECT_EQ(fired, (std::vector<std::string>{"tick", "tick"}));
    EXPECT_FALSE(timer->isValid());
    auto once = std::make_shared<WLXUserInfoTimer>();
    int onceFired = 0;
    once->schedule(1, false, [&](wlx::WLXPITimer&) { ++onceFired; });
    advance(std::chrono::seconds(5));
    EXPECT_EQ(onceFired, 1);
    EXPECT_FALSE(once->isValid());
}

class FocusView : public ui::View {
public:
    explicit FocusView(const ui::Rect& f) : View(f) {}
    bool canBecomeFirstResponder() const override { return refusals-- <= 0; }
    std::string className() const override { return "FocusView"; }
    mutable int refusals = 0;
};

TEST_F(UtilitiesDeviceTest, AResponderAlreadyInTheChainIsNotAskedAndARefusalIsTriedOnce) {
    const uint64_t mask = wlx::WLXLoggingMask();
    wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kGeneral);
    auto w = ui::Window::create();
    auto vc = ui::ViewController::create();
    w->setRootViewController(vc);
    w->makeKeyAndVisible();
    auto a = ui::makeView<FocusView>(ui::Rect{0, 0, 10, 10});
    vc->view()->addSubview(a);
    EXPECT_TRUE(WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*a));
    EXPECT_TRUE(a->isFirstResponder());
    EXPECT_TRUE(logs().contains("[FocusView becomeFirstResponder](KEY)"));
    // The controller lies on the chain from the first responder: nothing to do.
    EXPECT_FALSE(WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*vc));
    EXPECT_TRUE(logs().contains("[ViewController becomeFirstResponder](KEY) unneeded, already in chain"));
    EXPECT_TRUE(a->isFirstResponder());

    struct Case {
        int refusals;
        bool first;
        const char* log;
    };
    for (auto c : {Case{1, true, "[FocusView becomeFirstResponder](KEY) failed, but succeeded second time"},
                   Case{2, false, "[FocusView becomeFirstResponder](KEY) failed twice"}}) {
        SCOPED_TRACE(c.log);
        auto b = ui::makeView<FocusView>(ui::Rect{0, 0, 10, 10});
        vc->view()->addSubview(b);
        b->refusals = c.refusals;
        logs().clear();
        EXPECT_TRUE(WLXBecomeFirstResponderIfNotAlreadyInResponderChain(*b));
        EXPECT_EQ(b->isFirstResponder(), c.first);
        EXPECT_TRUE(logs().contains(c.log));
        b->removeFromSuperview();
    }
    wlx::WLXLoggingSetMaskForTests(mask);
}

}  // namespace
}  // namespace whirlex
