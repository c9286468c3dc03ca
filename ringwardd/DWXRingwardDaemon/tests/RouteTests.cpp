/*
 * Tests the audio route collections and the manager that keeps one for each pair of audio category
 * and mode. The system audio controller is filled with scripted routes, a refresh copies them into
 * a collection, and questions about a call are answered from the collection that matches its
 * category and mode. System notifications drive refreshes and announcements through queued work,
 * so each step is drained before it is checked. The manager and the audio controller are shared
 * and are reset after every test.
 */
#include <gtest/gtest.h>

#include "Fixture.h"
#include "kestros/dwx/DWXAudioRoute.h"
#include "kestros/prefs/Preferences.h"
#include "ringwardd/DWXRingwardDaemon/RWDRouteManager.h"

namespace {

using rwdtest::Value;

// Builds a route in the dictionary form the audio controller delivers. By default it is neither
// preferred nor active and has endpoint type 0, so a test names only what matters to it.
Value route(const char* id, const char* type, bool preferred = false, bool active = false, int endpoint = 0) {
    return Value::dictionary({{"UniqueIdentifier", Value(id)},
                              {"RouteType", Value(type)},
                              {"IsPreferred", Value(preferred)},
                              {"PreferredRouteIsActive", Value(active)},
                              {"BluetoothEndpointType", Value(endpoint)}});
}

class RouteTest : public rwdtest::ServiceTest {
protected:
    void TearDown() override {
        RWDRouteManager::resetForTests();
        DWXSystemAudioController::sharedInstance().resetForTests();
        ServiceTest::TearDown();
    }
    // Creates the shared manager and lets its start-up work finish. Settings and scripted routes
    // that should count from the start must be in place before this call.
    std::shared_ptr<RWDRouteManager> startManager() {
        auto m = RWDRouteManager::sharedInstance();
        drain();
        return m;
    }
};

TEST_F(RouteTest, CollectionAnswersInTheControllersOrderAndNothingBeforeItsFirstRefresh) {
    auto c = std::make_shared<RWDAudioRouteCollection>("PhoneCall", std::nullopt);
    // The collection answers from its own copy, which is empty until a refresh has run, so a
    // question asked too early gets no and not an error.
    EXPECT_FALSE(c->isSpeakerRouteAvailable());
    EXPECT_FALSE(c->preferredAndActiveRoute());
    // Route a is preferred but not active; b and c are both. That makes b the right answer below,
    // because it comes before c in the controller's order.
    DWXSystemAudioController::sharedInstance().setPickableRoutes(
        "PhoneCall", std::nullopt,
        std::vector<Value>{route("a", "Receiver", true, false), route("b", "CarAudio", true, true, 2),
                           route("c", "Speaker", true, true)});
    // No list at all for this pair, which is different from an empty list and must be handled
    // without failing.
    DWXSystemAudioController::sharedInstance().setPickableRoutes("PhoneCall", std::string("Mode"), std::nullopt);
    c->updatePickableRoutes();
    drain();
    EXPECT_TRUE(c->isReceiverRouteAvailable());
    EXPECT_TRUE(c->isCarAudioRouteAvailable());
    EXPECT_FALSE(c->isWirelessHeadsetRouteAvailable());
    EXPECT_TRUE(c->isAnyRouteAvailableWithBluetoothEndpointType(2));
    EXPECT_TRUE(c->isAnyRouteAvailableWithUniqueIdentifier("c"));
    ASSERT_TRUE(c->preferredAndActiveRoute());
    EXPECT_EQ(c->preferredAndActiveRoute()->uniqueIdentifier(), "b") << "the first preferred and active";
    int called = 0;
    // With null as the second argument the block is called for none of the three routes.
    c->enumerateRoutesInvokingBlock([&](const DWXAudioRoute&, bool&) { ++called; }, nullptr);
    EXPECT_EQ(called, 0);
    // The same category with a mode is another pair; no list from the controller answers NO.
    auto withMode = std::make_shared<RWDAudioRouteCollection>("PhoneCall", std::string("Mode"));
    withMode->updatePickableRoutes();
    drain();
    EXPECT_FALSE(withMode->isAnyRouteAvailableWithUniqueIdentifier("c"));
}

// Without hosted telephony only the relayed audio needs routes. A call in the plain phone category
// then finds no collection, and the answer is no.
TEST_F(RouteTest, DeviceHostingNothingHasOneCollectionForRelayedAudio) {
    auto m = startManager();
    auto keys = m->collectionKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].category, DWXAudioCategoryPlayAndRecordNoBluetooth);
    EXPECT_EQ(keys[0].mode, std::optional<std::string>(DWXAudioModeRemoteVoiceChat));
    EXPECT_FALSE(m->isAnyPreferredRouteAvailableAndActiveForAnyCall());
    DWXCall telephony("T1");
    telephony.setAudioCategory("PhoneCall", std::nullopt);
    EXPECT_FALSE(m->isAnyVehicleRouteAvailableForCall(telephony));
}

TEST_F(RouteTest, TelephonyHostCallsFindTheirCollectionAndRouteChangesAreAnnounced) {
    // Despite its name, setting this to true gives the manager a second collection, the one for
    // phone calls. It is set before the manager starts.
    ASSERT_TRUE(kestros::prefs::setAppValue("disableHostingTelephonyCallSupport", Value(true), DWXBundleIdentifierDialwickFramework));
    DWXSystemAudioController::sharedInstance().setPickableRoutes(
        "PhoneCall", std::nullopt, std::vector<Value>{route("car", "CarAudio", true, true, 2)});
    auto m = startManager();
    EXPECT_EQ(m->collectionKeys().size(), 2u);
    DWXCall phone("T2");
    phone.setAudioCategory("PhoneCall", std::nullopt);
    // Same category as the call above but with a mode, so it must not fall back to the collection
    // that has none, although that one holds a car route.
    DWXCall moded("T3");
    moded.setAudioCategory("PhoneCall", std::string("VoiceChat"));
    EXPECT_TRUE(m->isAnyVehicleRouteAvailableForCall(phone));
    EXPECT_FALSE(m->isAnyVehicleRouteAvailableForCall(moded));
    EXPECT_EQ(m->preferredAndActiveAudioRouteForCall(phone)->uniqueIdentifier(), "car");
    int announced = 0;
    auto t = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        RWDRouteManagerPreferredRouteChangedNotification, nullptr, [&](const kestros::notify::Notification&) { ++announced; });
    kestros::notify::NotificationCenter::defaultCenter().post(DWXSystemAudioPreferredExternalRouteDidChangeNotification);
    drain();
    EXPECT_EQ(announced, 1);
    // At least two: one refresh at start-up and one for the route change.
    EXPECT_GE(logs().count("Updating pickable routes for category PhoneCall"), 2u);
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
}

TEST_F(RouteTest, EachRouteChangeRefreshesAndAnnouncesAsItsKindSays) {
    auto m = startManager();
    EXPECT_EQ(logs().count("Updating isMotrelDeviceConnected to 0"), 1u) << "read once at start-up";
    int announced = 0;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    auto t = center.addObserver(RWDRouteManagerPreferredRouteChangedNotification, nullptr,
                                [&](const kestros::notify::Notification&) { ++announced; });
    // The three flags are independent: a change may refresh the collections, announce a new
    // preferred route, or read the Motrel state again, and only the preferred external route does
    // both of the first two.
    struct Case {
        const char* notification;
        const char* log;
        bool refreshes;
        bool announces;
        bool readsMotrel;
    } cases[] = {
        {DWXAudioDeviceControllerDeviceListChangedNotification, "Audio device list changed", false, true, false},
        {DWXSystemAudioPickableRoutesDidChangeNotification, "Pickable Routes Changed", true, false, false},
        {DWXSystemAudioPreferredExternalRouteDidChangeNotification, "Preferred external route changed", true, true, false},
        {DWXSystemAudioMotrelIsConnectedDidChangeNotification, "Motrel is connected changed", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notification);
        // Log and counter start afresh for every row, which removes the start-up lines and those
        // of the row before.
        logs().clear();
        announced = 0;
        center.post(c.notification);
        drain();
        EXPECT_TRUE(logs().contains(std::string(c.log) + ": " + c.notification));
        EXPECT_EQ(logs().count("Updating pickable routes for category"), c.refreshes ? 1u : 0u) << "one collection";
        EXPECT_EQ(announced, c.announces ? 1 : 0);
        EXPECT_EQ(logs().count("Updating isMotrelDeviceConnected to 0"), c.readsMotrel ? 1u : 0u);
        EXPECT_FALSE(m->isAnyPreferredRouteAvailableAndActiveForAnyCall()) << "no in-car device on this device";
    }
    center.removeObserver(t);
}

TEST_F(RouteTest, ASystemAudioNotificationTheFrameworkLacksIsReportedAndNotFollowed) {
    // Must be set before the manager starts, because that is when it looks up the notifications it
    // will observe.
    DWXSystemAudioSetNotificationSymbolMissing(DWXSystemAudioPreferredExternalRouteDidChangeNotification, true);
    auto m = startManager();
    EXPECT_EQ(logs().count("Could not weak link notification string "
                           "'DWXSystemAudioPreferredExternalRouteDidChangeNotification'. Not observing notifications for it."),
              1u);
    // Together with the check above this shows that the one report is about the missing name and
    // that no other was reported.
    EXPECT_EQ(logs().count("Could not weak link notification string"), 1u) << "the other two are found";
    int announced = 0;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    auto t = center.addObserver(RWDRouteManagerPreferredRouteChangedNotification, nullptr,
                                [&](const kestros::notify::Notification&) { ++announced; });
    logs().clear();
    center.post(DWXSystemAudioPreferredExternalRouteDidChangeNotification);
    drain();
    EXPECT_FALSE(logs().contains("Preferred external route changed"));
    EXPECT_EQ(announced, 0);
    // A notification that was found must still work, which shows that the manager is running and
    // that the silence above comes from the missing one.
    center.post(DWXSystemAudioMotrelIsConnectedDidChangeNotification);
    drain();
    EXPECT_TRUE(logs().contains("Motrel is connected changed"));
    EXPECT_EQ(announced, 1);
    center.removeObserver(t);
}

TEST(RouteKeyTest, KeysWithMissingModesAreEqualAndHashAlike) {
    RWDAudioRouteCollectionKey a{"PhoneCall", std::nullopt}, b{"PhoneCall", std::nullopt}, c{"PhoneCall", std::string("x")};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a == c);
    // The hash starts at 1 and multiplies by 31 before adding each part: 31 * 1 + h for the
    // category, then 31 * (31 + h) = 961 + 31h, and a missing mode adds 0.
    EXPECT_EQ(a.hash(), size_t(961) + size_t(31) * std::hash<std::string>()("PhoneCall"));
}

}  // namespace
