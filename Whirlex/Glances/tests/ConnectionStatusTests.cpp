// The companion connection status: what each combination of the paired phone's link,
// reachability, airplane mode and push monitoring gives, what observers and the named
// notification hear, and the service that tells other programs.

#include <gtest/gtest.h>

#include <algorithm>

#include "Whirlex/Glances/WLXConnectionStatusManager.h"
#include "Whirlex/Glances/WLXConnectionStatusService.h"
#include "Whirlex/Glances/WLXUICompanionLinkStatusViewController.h"
#include "Whirlex/Launch/Whirlex.h"
#include "kestros/bt/Simulator.h"
#include "kestros/device/RadiosPreferences.h"
#include "kestros/lks/PairedDeviceManager.h"
#include "kestros/net/PushConnection.h"
#include "kestros/lks/Fabric.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Accessibility.h"
#include "kestros/ui/Label.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {
namespace {

using namespace kestros;
using namespace std::chrono_literals;

// Keeps each telling as status and date, in order. It has no lock, as the tests read it after
// drain().
struct Recorder : wlx::WLXSConnectionStatusObserver {
    void connectionStatusDidChange(uint32_t status, double last) override { seen.emplace_back(status, last); }
    std::vector<std::pair<uint32_t, double>> seen;
};

// Nearby is near and reachable, ThroughCloud is reachable but not near, and Away is attached but
// neither. None has no phone attached at all, which the manager logs differently from Away.
enum class Phone { None, Nearby, ThroughCloud, Away };

// A test arranges the phone, network, airplane mode and preferences through the shared simulated
// objects, calls start() for the manager, and then runs drain() after each change before it looks
// at the outcome. What is set before start() is part of the first computation; what is set after
// it tests the notices.
class ConnectionStatusTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // With all mask bits set, the tests may rely on log lines being present, and on their
        // absence meaning that the code did not get there.
        wlx::WLXLoggingSetMaskForTests(~uint64_t(0));
    }
    void TearDown() override {
        // exists() is asked first so that a test that had no manager does not get one made just
        // for the removal.
        if (WLXConnectionStatusManager::exists()) WLXConnectionStatusManager::sharedInstance()->removeObserver(recorder.get());
        phone_.reset();
        // The network is shared by the tests in this process, and some of them count on starting
        // with Wi-Fi: status 5 without having set anything.
        net::SimulatedNetwork::shared().setReachable(true, false);
        net::PushBroker::setDefaultBrokerForTests(nullptr);
        wlx::WLXLoggingSetMaskForTests(0);
        DeviceTest::TearDown();
    }
    // Moving between the attached states keeps the same endpoint and changes just its two flags,
    // so the manager sees a link change and not a new phone. None drops the endpoint, and the next
    // other state attaches a new one.
    void setPhone(Phone p) {
        if (p == Phone::None) {
            if (phone_) phone_->detach();
            phone_.reset();
            return;
        }
        if (!phone_) phone_ = *lks::Endpoint::attach(lks::DeviceRecord{"PHONE-1", "Paired Phone", "Phone14,2", "local-account", true});
        lks::Fabric::shared()->setNearby("PHONE-1", p == Phone::Nearby);
        // For ThroughCloud this leaves near false and reachable true; for Away both are false.
        lks::Fabric::shared()->setReachable("PHONE-1", p != Phone::Away);
    }
    static void setAirplane(bool on) { device::RadiosPreferences(nullptr, nullptr).setAirplaneMode(on); }
    // Writes the preference and no more. A manager started later picks it up by itself, while a
    // running one needs the WLXUSR1SignalNotification post.
    static void monitorPush(bool on) {
        ASSERT_TRUE(prefs::setAppValue(kWLXConnectionStatusMonitorQPSKey, prefs::Value(on), "com.quillon.Whirlex").ok());
    }
    // The first sharedInstance() call creates the manager, and drain() lets the work it queued
    // finish, so the starting conditions have to be in place before this is called.
    std::shared_ptr<WLXConnectionStatusManager> start() {
        auto m = WLXConnectionStatusManager::sharedInstance();
        drain();
        return m;
    }
    uint32_t status() { return WLXConnectionStatusManager::sharedInstance()->status(); }
    // A push service whose reach the test switches.
    std::shared_ptr<net::PushBroker> usePushService() {
        auto broker = net::PushBroker::createInProcess();
        // Has to come before the manager or the indicator is started, so that they find this
        // broker as the default. TearDown takes it away again.
        net::PushBroker::setDefaultBrokerForTests(broker);
        return broker;
    }
    std::shared_ptr<WLXUICompanionLinkStatusViewController> showIndicator() {
        // Written before monitoring starts, so the indicator comes up without a change
        // notification having to be posted.
        EXPECT_TRUE(prefs::setAppValue(kWLXShowCompanionLinkStatusKey, prefs::Value(true), "com.quillon.Whirlex").ok());
        dispatch::Queue::main()->async([] { WLXUICompanionLinkStatusViewController::startMonitoring(); });
        drain();
        return WLXUICompanionLinkStatusViewController::shownIndicator();
    }
    // The manager's store does not keep observers alive, so the fixture has to own this one.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    lks::EndpointPtr phone_;
};

// The rows show the order of precedence: airplane mode gives 1 whatever else is up, then a nearby
// phone gives 2, then the cloud or a monitored push connection 3, then Wi-Fi 5. Cellular alone
// counts as no network here and gives 1.
TEST_F(ConnectionStatusTest, EachCombinationOfLinksGivesItsStatus) {
    struct Case {
        const char* name;
        Phone phone;
        bool reachable, cellular, airplane, push;
        uint32_t expected;
    };
    const Case cases[] = {
        {"phone nearby", Phone::Nearby, true, false, false, false, 2},
        {"phone through the cloud", Phone::ThroughCloud, true, false, false, false, 3},
        {"phone away, Wi-Fi", Phone::Away, true, false, false, false, 5},
        {"no phone, Wi-Fi", Phone::None, true, false, false, false, 5},
        {"no phone, cellular only", Phone::None, true, true, false, false, 1},
        {"no phone, no network", Phone::None, false, false, false, false, 1},
        {"airplane mode beats a nearby phone", Phone::Nearby, true, false, true, false, 1},
        {"push connected, nothing else", Phone::None, false, false, false, true, 3},
        {"push connected, phone nearby", Phone::Nearby, true, false, false, true, 2},
        {"push connected, airplane mode", Phone::None, false, false, true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes first in the row, so that the settings below go to the shared objects that the new
        // manager will use.
        kestros::resetSingletonsForTests();
        // phone_ outlives the reset. Without this step setPhone() would find it set and keep the
        // endpoint attached in the row before.
        setPhone(Phone::None);
        setPhone(c.phone);
        net::SimulatedNetwork::shared().setReachable(c.reachable, c.cellular);
        setAirplane(c.airplane);
        monitorPush(c.push);
        start();
        EXPECT_EQ(status(), c.expected);
    }
}

TEST_F(ConnectionStatusTest, ANearbyPhoneIsPostedAndToldWithoutADate) {
    int token = -1;
    int posts = 0;
    // Delivered on the main queue, so drain() runs the handler and a plain int is enough for the
    // count.
    notify::notify_register_dispatch(wlx::WLXSConnectionStatusConnectedNotification, &token, dispatch::Queue::main(), [&](int) { ++posts; });
    // With neither phone nor network the manager begins at 1, so the phone's arrival is a real
    // change, from 1 to 2.
    net::SimulatedNetwork::shared().setReachable(false, false);
    auto m = start();
    m->addObserver(recorder);
    drain();
    ASSERT_EQ(recorder->seen.size(), 1u) << "a new observer hears the current status";
    EXPECT_EQ(recorder->seen.back().first, 1u);
    // The starting status was told to the observer but not posted, as it is not connected.
    EXPECT_EQ(posts, 0);

    setPhone(Phone::Nearby);
    drain();
    ASSERT_EQ(recorder->seen.back().first, 2u);
    EXPECT_EQ(recorder->seen.back().second, 0) << "connected nearby carries no date";
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(logs().contains("changing status from Disconnected to Connected"));

    // Moves the clock on, so that a date kept from the nearby time would be 30 seconds off and
    // miss the tolerance of 1.
    advance(30s);
    setPhone(Phone::ThroughCloud);
    drain();
    ASSERT_EQ(recorder->seen.back().first, 3u);
    EXPECT_NEAR(recorder->seen.back().second, time::absoluteTime(), 1) << "the phone's last activity";
    EXPECT_EQ(posts, 1) << "only connected nearby is posted";

    // Taken just before the phone goes. The clock then moves 600 seconds, so a date stamped when
    // the status is worked out, or when Away is set again, would be far outside the tolerance of
    // 1.
    const double away = time::absoluteTime();
    setPhone(Phone::Away);
    advance(600s);
    setPhone(Phone::Away);
    drain();
    EXPECT_EQ(recorder->seen.back().first, 1u);
    EXPECT_NEAR(m->lastConnectedDate(), away, 1) << "the date it was last seen, not now";
    notify::notify_cancel(token);
}

TEST_F(ConnectionStatusTest, TheStandAloneDemoIsAlwaysConnectedWithoutPostingIt) {
    int token = -1;
    int posts = 0;
    notify::notify_register_dispatch(wlx::WLXSConnectionStatusConnectedNotification, &token, dispatch::Queue::main(), [&](int) { ++posts; });
    // Stored before start(), so the manager finds the demo program from its first computation.
    prefs::UserDefaults("com.quillon.demo-settings").setInteger(kWLXStandAloneDemoProgram, "FProgramNumber");
    net::SimulatedNetwork::shared().setReachable(false, false);
    auto m = start();
    EXPECT_EQ(status(), 2u) << "no phone and no network, yet connected";
    m->addObserver(recorder);
    drain();
    ASSERT_EQ(recorder->seen.size(), 1u);
    // The demo has no real connection behind it, and the date told is 0.
    EXPECT_EQ(recorder->seen.back(), (std::pair<uint32_t, double>{2u, 0}));
    // Links coming and going change nothing and tell nobody again.
    setPhone(Phone::Away);
    net::SimulatedNetwork::shared().setReachable(true, false);
    drain();
    EXPECT_EQ(status(), 2u);
    // Still the one telling from addObserver(): neither the phone nor the network produced
    // another.
    EXPECT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(posts, 0) << "the demo's connection is not announced";
    // The demo's status does not come about through a logged change, unlike an ordinary first
    // computation, which logs a change from Unknown.
    EXPECT_FALSE(logs().contains("changing status from"));
    notify::notify_cancel(token);
}

TEST_F(ConnectionStatusTest, ANewObserverHearsTheLastConnectionDateAlsoWhileThePhoneIsNearby) {
    advance(30s);
    setPhone(Phone::Nearby);
    auto m = start();
    ASSERT_EQ(status(), 2u);
    ASSERT_GT(m->lastConnectedDate(), 0);
    m->addObserver(recorder);
    drain();
    ASSERT_EQ(recorder->seen.size(), 1u);
    // Compared exactly with the manager's own date. The first telling passes that date on even for
    // status 2, where a change to 2 passes 0.
    EXPECT_EQ(recorder->seen[0], std::make_pair(2u, m->lastConnectedDate())) << "the first telling has the date";
    // A change to nearby afterwards is told without one, as to every observer.
    setPhone(Phone::ThroughCloud);
    drain();
    setPhone(Phone::Nearby);
    drain();
    // The three are 2 with the date, 3 for the cloud, and 2 again with 0.
    ASSERT_EQ(recorder->seen.size(), 3u);
    EXPECT_EQ(recorder->seen.back(), std::make_pair(2u, 0.0));
}

TEST_F(ConnectionStatusTest, ObserversLiveInTheSharedConcurrentStoreAndMayGoWithoutLeaving) {
    net::SimulatedNetwork::shared().setReachable(false, false);
    auto m = start();
    EXPECT_EQ(m->observers().serviceName(), "com.quillon.whirlex.wlxconnectionstatus");
    // The store may already hold other observers, so the counts below are taken relative to this
    // one.
    const size_t before = m->observers().count();
    auto gone = std::make_shared<Recorder>();
    m->addObserver(recorder);
    m->addObserver(recorder);
    m->addObserver(gone);
    drain();
    EXPECT_EQ(recorder->seen.size(), 1u) << "added twice, told once";
    // Two more and not three: adding the same observer again makes no second entry.
    ASSERT_EQ(m->observers().count(), before + 2);
    // This was the last owner, and removeObserver() is deliberately not called. The entry is gone
    // once the next change has been told.
    gone.reset();
    setPhone(Phone::Nearby);
    drain();
    EXPECT_EQ(m->observers().count(), before + 1) << "a released observer drops out by itself";
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen.back().first, 2u);

    // Removed before its first telling: not told at all.
    auto late = std::make_shared<Recorder>();
    m->addObserver(late);
    // addObserver() queues the first telling and does not make it during the call, so a removal
    // before drain() still gets ahead of it.
    m->removeObserver(late.get());
    drain();
    EXPECT_TRUE(late->seen.empty());
}

// The phone stays nearby throughout, so a recomputation when airplane mode goes off would give 2
// at once. The status stays 1 until a link changes.
TEST_F(ConnectionStatusTest, TurningAirplaneModeOffWaitsForTheNextEvent) {
    setPhone(Phone::Nearby);
    auto m = start();
    ASSERT_EQ(status(), 2u);
    setAirplane(true);
    drain();
    EXPECT_EQ(status(), 1u);
    setAirplane(false);
    drain();
    EXPECT_EQ(status(), 1u) << "no recomputation of its own";
    // A link change is such an event: the status goes from 1 to 3, now without airplane mode.
    setPhone(Phone::ThroughCloud);
    drain();
    EXPECT_EQ(status(), 3u);
    setPhone(Phone::Nearby);
    drain();
    EXPECT_EQ(status(), 2u);
}

TEST_F(ConnectionStatusTest, AReachabilityChangeRecomputesOnlyWhenTheStatusNumberChanged) {
    auto m = start();
    ASSERT_EQ(status(), 5u);
    m->addObserver(recorder);
    drain();
    net::SimulatedNetwork::shared().setReachable(false, false);
    drain();
    EXPECT_EQ(status(), 1u);
    // These numbers are the reachability's own, not connection statuses: 1 to 0 here goes with
    // status 5 to 1.
    EXPECT_TRUE(logs().contains("Reachability changed from 1 to 0"));
    net::SimulatedNetwork::shared().setReachable(true, false);
    drain();
    EXPECT_EQ(status(), 5u);
    // The observer heard 5 when added, then 1, then 5 again.
    ASSERT_EQ(recorder->seen.size(), 3u);
    EXPECT_EQ(recorder->seen[1].first, 1u);
}

// No phone and no network, so the push connection alone decides between 1 and 3. The preference
// has no effect on the running manager until the notification is posted.
TEST_F(ConnectionStatusTest, PushMonitoringFollowsThePreferenceAtUserSignalOne) {
    net::SimulatedNetwork::shared().setReachable(false, false);
    start();
    ASSERT_EQ(status(), 1u);
    monitorPush(true);
    kestros::notify::NotificationCenter::defaultCenter().post("WLXUSR1SignalNotification");
    drain();
    EXPECT_EQ(status(), 3u);
    EXPECT_TRUE(logs().contains("qps is connected"));
    monitorPush(false);
    kestros::notify::NotificationCenter::defaultCenter().post("WLXUSR1SignalNotification");
    drain();
    EXPECT_EQ(status(), 1u);
}

TEST_F(ConnectionStatusTest, TheServiceTellsEachClientAtOnceAndEveryChangeAfter) {
    // Switched before start(), so that the service's listener and the client below both use the
    // in-process transport.
    qpc::testing::useInProcessTransport(true);
    net::SimulatedNetwork::shared().setReachable(false, false);
    start();
    EXPECT_TRUE(logs().contains("received pairedDeviceInfo from LKS"));
    EXPECT_TRUE(logs().contains("started com.quillon.whirlex.connectionstatusservice"));
    std::vector<uint32_t> seen;
    auto client = wlx::WLXSConnectionStatusClient::connect([&](uint32_t s, double) { seen.push_back(s); });
    drain();
    // The current status came without any change having happened; the phone's arrival then adds
    // the 2.
    ASSERT_EQ(seen, (std::vector<uint32_t>{1}));
    setPhone(Phone::Nearby);
    drain();
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(WLXConnectionStatusService::sharedInstance()->clientConnections().size(), 1u);
    client->invalidate();
    // The service learns of the client's end through queued work, so its list is looked at after
    // this drain.
    drain();
    EXPECT_TRUE(WLXConnectionStatusService::sharedInstance()->clientConnections().empty()) << "a client that went is forgotten";
}

// The colours tell the links in order of weight: red without a nearby phone, blue with a paired
// Bluetooth peer connected, white with the push connection alone, yellow with neither of the two.
TEST_F(ConnectionStatusTest, TheLinkIndicatorFollowsItsPreferenceAndColoursItsLinks) {
    // With the preference off no indicator is made, but monitoring goes on, which is why the later
    // post can bring one up.
    dispatch::Queue::main()->async([] { WLXUICompanionLinkStatusViewController::startMonitoring(); });
    drain();
    EXPECT_EQ(WLXUICompanionLinkStatusViewController::shownIndicator(), nullptr) << "off by default";
    ASSERT_TRUE(prefs::setAppValue(kWLXShowCompanionLinkStatusKey, prefs::Value(true), "com.quillon.Whirlex").ok());
    // The new value is stored first, because this post is what makes the monitor look at the
    // preference.
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(kWLXShowCompanionLinkStatusChangedNotification).ok());
    drain();
    auto shown = WLXUICompanionLinkStatusViewController::shownIndicator();
    ASSERT_NE(shown, nullptr);
    // Held here because shownIndicator() gives null once the indicator is off, and the window's
    // hidden state is still checked after that.
    auto window = shown->window();
    EXPECT_FALSE(window->isHidden());
    EXPECT_EQ(window->frame().size.width, 3);
    EXPECT_EQ(window->level(), ui::WindowLevel::kAlert + 1005);
    EXPECT_EQ(window->backgroundColor(), ui::Color::rgb(1, 0, 0)) << "no phone: the identity-services link is down";
    setPhone(Phone::Nearby);
    drain();
    EXPECT_TRUE(shown->lksConnected());
    EXPECT_EQ(window->backgroundColor(), ui::Color::whiteColor()) << "no Bluetooth link here; the push connection is up";
    // The phone is still reachable through the cloud, yet the square goes back to red.
    setPhone(Phone::ThroughCloud);
    drain();
    EXPECT_EQ(window->backgroundColor(), ui::Color::rgb(1, 0, 0)) << "only a nearby phone counts";
    ASSERT_TRUE(prefs::setAppValue(kWLXShowCompanionLinkStatusKey, prefs::Value(false), "com.quillon.Whirlex").ok());
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(kWLXShowCompanionLinkStatusChangedNotification).ok());
    drain();
    EXPECT_EQ(WLXUICompanionLinkStatusViewController::shownIndicator(), nullptr);
    EXPECT_TRUE(window->isHidden());
}

TEST_F(ConnectionStatusTest, AReaderFindsNothingInTheLinkIndicator) {
    dispatch::Queue::main()->async([] { WLXUICompanionLinkStatusViewController::startMonitoring(); });
    ASSERT_TRUE(prefs::setAppValue(kWLXShowCompanionLinkStatusKey, prefs::Value(true), "com.quillon.Whirlex").ok());
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(kWLXShowCompanionLinkStatusChangedNotification).ok());
    drain();
    auto shown = WLXUICompanionLinkStatusViewController::shownIndicator();
    ASSERT_NE(shown, nullptr);
    // A hidden window would make the search below come up empty for the wrong reason.
    ASSERT_FALSE(shown->window()->isHidden());
    // Were anything readable in the square, a reader still would not find it.
    auto inside = ui::Label::create(ui::Rect(0, 0, 3, 3), "link");
    // Gives the window something that a reader could otherwise find, so the result does not rest
    // on the square being empty.
    shown->window()->addSubview(inside);
    auto found = ui::accessibleElementsOnScreen();
    EXPECT_EQ(std::find(found.begin(), found.end(), inside), found.end());
}

TEST_F(ConnectionStatusTest, TheServiceStartsOnlyOnceThePairedDeviceInformationCame) {
    qpc::testing::useInProcessTransport(true);
    auto& registry = lks::PairedDeviceManager::sharedInstance();
    // Held before start(), so that the request the manager makes while starting stays unanswered.
    registry.setAnswersHeldForTests(true);
    start();
    EXPECT_EQ(status(), 5u) << "the status is computed meanwhile";
    EXPECT_FALSE(logs().contains("received pairedDeviceInfo from LKS"));
    // A service that does not exist and one that has no listener both pass. exists() comes first
    // so that the check does not create the service itself.
    EXPECT_FALSE(WLXConnectionStatusService::exists() && WLXConnectionStatusService::sharedInstance()->listener())
        << "nobody is served before the identity services answered";
    EXPECT_EQ(registry.heldRequestsForTests(), 1u);

    // The phone arrives while the answer is still held, so the status moves from 5 to 2 before
    // anybody is served.
    setPhone(Phone::Nearby);
    drain();
    registry.setAnswersHeldForTests(false);
    drain();
    EXPECT_TRUE(logs().contains("received pairedDeviceInfo from LKS"));
    EXPECT_TRUE(logs().contains("started com.quillon.whirlex.connectionstatusservice"));
    ASSERT_TRUE(WLXConnectionStatusService::exists());
    EXPECT_NE(WLXConnectionStatusService::sharedInstance()->listener(), nullptr);
    std::vector<uint32_t> seen;
    auto client = wlx::WLXSConnectionStatusClient::connect([&](uint32_t s, double) { seen.push_back(s); });
    drain();
    // The client hears the status as it is when it connects, 2, and not the 5 from before the
    // service started.
    EXPECT_EQ(seen, (std::vector<uint32_t>{2}));
    client->invalidate();
    drain();
}

// With no phone and no network the push connection is the one link left: 3 while it is up, 1 while
// it is down. Unlike a change of the preference, this needs no notification posted by hand.
TEST_F(ConnectionStatusTest, AMonitoredPushConnectionThatComesAndGoesIsFollowed) {
    auto push = usePushService();
    net::SimulatedNetwork::shared().setReachable(false, false);
    monitorPush(true);
    start();
    ASSERT_EQ(status(), 3u);
    push->setConnected(false);
    drain();
    EXPECT_EQ(status(), 1u) << "the push connection's change alone recomputes";
    EXPECT_TRUE(logs().contains("qps is not connected for"));
    push->setConnected(true);
    drain();
    EXPECT_EQ(status(), 3u);
}

TEST_F(ConnectionStatusTest, TheLinkIndicatorShowsThePushConnectionAsItComesAndGoes) {
    auto push = usePushService();
    // Without a nearby phone the square would be red whatever the push connection does.
    setPhone(Phone::Nearby);
    auto shown = showIndicator();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->window()->backgroundColor(), ui::Color::whiteColor());
    push->setConnected(false);
    drain();
    EXPECT_FALSE(shown->qpsConnected());
    // Yellow needs the nearby phone: the first link is there, but both others are down.
    EXPECT_EQ(shown->window()->backgroundColor(), ui::Color::rgb(1, 1, 0)) << "neither Bluetooth nor push";
    push->setConnected(true);
    drain();
    EXPECT_EQ(shown->window()->backgroundColor(), ui::Color::whiteColor());
}

TEST_F(ConnectionStatusTest, TheLinkIndicatorShowsBluetoothWhileAPairedPeerIsConnected) {
    const auto phoneID = *UUID::parse("3F2A9C10-5B7E-4D21-9A0C-77E1B2C3D4E5");
    const auto speakerID = *UUID::parse("A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF");
    setPhone(Phone::Nearby);
    // Pairing and connecting are separate in the simulator, and the Bluetooth link needs both for
    // the same device.
    bt::simulator::pair({phoneID, "Harbour Phone"});
    bt::simulator::connect({phoneID, "Harbour Phone", {}});
    // The phone was connected before the indicator existed, so no event will announce it; the
    // indicator has to read the radio when it is made.
    auto shown = showIndicator();
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown->pairingAgent(), nullptr);
    EXPECT_TRUE(shown->corvaneConnected()) << "the first state update is made by hand at creation";
    EXPECT_EQ(shown->window()->backgroundColor(), ui::Color::rgb(0, 0, 1));

    bt::simulator::disconnect(phoneID);
    // The speaker is connected but was never paired, so the count of connected devices stays at
    // one while the link goes down.
    bt::simulator::connect({speakerID, "Kitchen Speaker", {}});
    drain();
    EXPECT_FALSE(shown->corvaneConnected()) << "a connected device that is not paired is not the link";
    EXPECT_EQ(shown->window()->backgroundColor(), ui::Color::whiteColor());
    bt::simulator::connect({phoneID, "Harbour Phone", {}});
    drain();
    EXPECT_EQ(shown->window()->backgroundColor(), ui::Color::rgb(0, 0, 1));

    // Off: no pairing agent, the link is cleared but the colour waits for the next recolouring.
    bt::simulator::setPowered(false);
    drain();
    // The agent goes away with the power, and the next check shows the link flag cleared too.
    EXPECT_EQ(shown->pairingAgent(), nullptr);
    EXPECT_FALSE(shown->corvaneConnected());
    // Flag and colour differ here for a while: the flag is already false, the window still blue.
    EXPECT_EQ(shown->window()->backgroundColor(), ui::Color::rgb(0, 0, 1));
    // Leaving and coming back makes the phone's link change, and that recolours the window from
    // the flags as they now are: white, since push is still up.
    setPhone(Phone::ThroughCloud);
    drain();
    setPhone(Phone::Nearby);
    drain();
    EXPECT_EQ(shown->window()->backgroundColor(), ui::Color::whiteColor());
    bt::simulator::setPowered(true);
    // The phone is connected anew after the power returns, and it is still paired from the start
    // of the test.
    bt::simulator::connect({phoneID, "Harbour Phone", {}});
    drain();
    EXPECT_EQ(shown->window()->backgroundColor(), ui::Color::rgb(0, 0, 1)) << "the agent is back with the power";

    // Invalidated before the phone disconnects, so the flag keeps its last value, true, although
    // the device is gone.
    shown->invalidate();
    bt::simulator::disconnect(phoneID);
    drain();
    EXPECT_TRUE(shown->corvaneConnected()) << "an invalidated indicator no longer listens to the radio";
}

TEST_F(ConnectionStatusTest, WithoutReachabilityNoticesTheStatusRestsOnTheStartUpReading) {
    // Set before start(), as the notifier is started along with the manager.
    net::SimulatedNetwork::shared().setNotifierAvailable(false);
    start();
    EXPECT_TRUE(logs().contains("could not start notifier for reachability (<WLXReachability: "));
    EXPECT_EQ(status(), 5u) << "the reading at start";
    // The network really is gone now, which with working notices would give 1.
    net::SimulatedNetwork::shared().setReachable(false, false);
    drain();
    EXPECT_EQ(status(), 5u) << "no notices, no change";
    // The network is shared and TearDown restores just its reachability, so this has to be put
    // back here.
    net::SimulatedNetwork::shared().setNotifierAvailable(true);
}

// The steps run in order on one manager, and each starts from the links the one before left. The
// token step says "still Disconnected" because airplane mode is still on from the step ahead of
// it.
TEST_F(ConnectionStatusTest, TheComputationLogsWhatItFound) {
    auto push = usePushService();
    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<const char*> lines;
    };
    // The first step starts the manager itself. Its status begins as Unknown, so even the first
    // result is logged as a change.
    const Step steps[] = {
        {"nearby at start", [&] { setPhone(Phone::Nearby); start(); },
         {"time since last connected = ", "default paired device is nearby", "changing status from Unknown to Connected"}},
        {"through the cloud", [&] { setPhone(Phone::ThroughCloud); }, {"default paired device is connected"}},
        {"away", [&] { setPhone(Phone::Away); }, {"default paired device is NOT nearby and NOT connected"}},
        {"no phone", [&] { setPhone(Phone::None); }, {"no default paired device in 0 devices = ()"}},
        {"push up, phone nearby",
         [&] {
             setPhone(Phone::Nearby);
             monitorPush(true);
             // The manager is already running, so the preference written above takes effect with
             // this post. The phone is near again, and its link wins over the push connection.
             notify::NotificationCenter::defaultCenter().post("WLXUSR1SignalNotification");
         },
         {"qps is connected, favoring LKS"}},
        {"push down, nothing else",
         [&] {
             // Phone and network go as well, so that losing the push connection leaves nothing.
             setPhone(Phone::None);
             net::SimulatedNetwork::shared().setReachable(false, false);
             push->setConnected(false);
         },
         {"qps is not connected for <PushConnection: ", "; environment = production; connected = NO>"}},
        {"airplane mode", [&] { setAirplane(true); }, {"airplaneMode is enabled"}},
        // A push token changes nothing of the links, but the status is worked out again.
        {"a push token", [&] { WLXConnectionStatusManager::sharedInstance()->didReceivePublicToken({}); },
         {"no change in status, still Disconnected"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Cleared before the change, so a line from an earlier step cannot satisfy this one.
        logs().clear();
        step.change();
        drain();
        for (const char* line : step.lines) EXPECT_TRUE(logs().contains(line)) << line;
    }
}

TEST_F(ConnectionStatusTest, TheServiceLogsEachClientItAccepts) {
    qpc::testing::useInProcessTransport(true);
    start();
    // The callback is empty because the log line on acceptance is what counts here.
    auto client = wlx::WLXSConnectionStatusClient::connect([](uint32_t, double) {});
    drain();
    EXPECT_TRUE(logs().contains("accepted "));
    client->invalidate();
    drain();
}

TEST_F(ConnectionStatusTest, TheLinkIndicatorTakesNoTouchesAndASecondPreferenceOnReplacesIt) {
    auto first = showIndicator();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->window()->isUserInteractionEnabled());
    // The preference is still on from showIndicator(), so the post alone, without a change of
    // value, replaces the indicator.
    ASSERT_TRUE(notify::DistributedCenter::defaultCenter().post(kWLXShowCompanionLinkStatusChangedNotification).ok());
    drain();
    auto second = WLXUICompanionLinkStatusViewController::shownIndicator();
    ASSERT_NE(second, nullptr);
    // first is still held here, so the two addresses can differ only if a second object was really
    // made.
    EXPECT_NE(second, first) << "a new indicator in the old one's place";
    EXPECT_TRUE(first->window()->isHidden());
    EXPECT_FALSE(second->window()->isHidden());
}

TEST_F(ConnectionStatusTest, TheLinkIndicatorRefreshesWhenTheScreenComesOnAndWhenBluetoothChanges) {
    const auto phoneID = *UUID::parse("5C1D2E3F-4A5B-4C6D-8E7F-901234ABCDEF");
    // The ID ties the pairing to the connection below; the Bluetooth link counts as up when the
    // connected device is a paired one.
    usePushService();
    setPhone(Phone::Nearby);
    bt::simulator::pair({phoneID, "Orchard Phone"});
    bt::simulator::connect({phoneID, "Orchard Phone", {}});
    auto shown = showIndicator();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->window()->backgroundColor(), ui::Color::rgb(0, 0, 1));
    // Stale links, as if the indicator had missed their changes.
    shown->setCorvaneConnected(false);
    shown->setQpsConnected(false);
    // Checked without a drain: the setters recolour the window at once.
    ASSERT_EQ(shown->window()->backgroundColor(), ui::Color::rgb(1, 1, 0));
    wlx::WLXPIWeakNotificationCenter::defaultCenter().post(wlx::WLXPIBacklightDidTurnOn);
    drain();
    // Both flags were set to false by hand while the links themselves stayed up, so true can come
    // only from reading them again.
    EXPECT_TRUE(shown->qpsConnected());
    EXPECT_EQ(shown->window()->backgroundColor(), ui::Color::rgb(0, 0, 1)) << "screen on: every link read again";

    // Made stale once more, so that the next check cannot pass on what the screen coming on had
    // restored.
    shown->setCorvaneConnected(false);
    auto peripheral = bt::PeripheralManager::create({}, dispatch::Queue::main(), {.showPowerAlert = false});
    // The callback is called by hand; the radio did not change, and the phone is still connected
    // and paired, so asking it gives true.
    shown->peripheralManagerDidUpdateState(*peripheral);
    drain();
    EXPECT_TRUE(shown->corvaneConnected()) << "the peripheral side's state asks the radio again";

    // An empty token will do, since just the callback's effect on the colour is looked at.
    shown->didReceivePublicToken({});
    drain();
    EXPECT_EQ(shown->window()->backgroundColor(), ui::Color::rgb(0, 0, 1)) << "a push token changes nothing";
}

// The same names appear in the manager's log lines, such as "changing status from Disconnected to
// Connected", so renaming one also breaks the tests that search the log. 4 has no status and comes
// out as "Invalid (4)", with its number kept.
TEST_F(ConnectionStatusTest, StatusNamesComeFromOneDefinition) {
    const std::pair<uint32_t, const char*> cases[] = {{0, "Unknown"}, {1, "Disconnected"}, {2, "Connected"},
                                                      {3, "ConnectedViaCloud"}, {5, "NetworkOnly"}, {4, "Invalid (4)"}};
    for (auto [n, name] : cases) EXPECT_EQ(wlx::WLXSConnectionStatusToString(n), name);
}

}  // namespace
}  // namespace whirlex
