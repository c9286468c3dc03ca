/*
 * Drives the navigation manager against a scripted phone and checks three things: the state it
 * publishes, the notifications it posts and the requests the phone receives. A test acts by
 * pushing over a relay connection, posting an app notice or calling the manager, then drains the
 * queues, and only then compares. Notifications gather in one list in order of arrival, so a check
 * covers their order as well as their number. Time-outs are reached by advancing the device's
 * time, the watchdog by running the main run loop. The last fixture uses worker threads instead
 * and waits in real time for a condition.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "PeltoMaps/Coordinator/PeltoNavModeCoordinator.h"
#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Navigation/TransitCompanionStep.h"
#include "PeltoMaps/Navigation/tests/ManagerTestSupport.h"
#include "kestros/maps/MapsLocationManager.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/maps/ComposedRoute.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Testing.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace peltomaps::navtest {
namespace {

using namespace std::chrono_literals;
using namespace kestros;
using Manager = CompanionNavigationManager;

const Bytes kRouteA{0xA1, 0xA2, 0xA3};
const Bytes kRouteB{0xB1, 0xB2};

// Sixteen equal bytes, the same length as the contexts the manager makes for its own preview
// requests.
Bytes context(uint8_t n) { return Bytes(16, n); }

// Joins a manager to the fake relay and the fake maps service. The listeners have to be running
// before the manager is created, because it connects to the relay as soon as it exists.
class ManagerTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Comes before the listeners and the manager, so that both sides look the service names up
        // in this process.
        qpc::testing::useInProcessTransport(true);
        relayListener = qpc::ObjectListener::forService(maps::kGeoCompanionQPCServiceName);
        ASSERT_TRUE(relayListener);
        relayListener->setDelegate(relay);
        relayListener->resume();
        mapsListener = qpc::ObjectListener::forService(kPeltoMapsQPCServiceName);
        ASSERT_TRUE(mapsListener);
        mapsListener->setDelegate(phone);
        mapsListener->resume();
        manager = Manager::create();
        auto& center = notify::NotificationCenter::defaultCenter();
        for (const char* name : {kPeltoNavigationRouteDetailsAndStatusChangedNotification,
                                 kPeltoNavigationRouteStatusChangedNotification})
            tokens.push_back(center.addObserver(name, manager.get(), [this](const notify::Notification& n) {
                heard.push_back(n.name == kPeltoNavigationRouteStatusChangedNotification ? "status" : "details");
            }));
        // Delivered on the main queue into the same list as the manager's notifications, which
        // lets a test check that the reply comes after the updates.
        notify::notify_register_dispatch(kSignificantNavStatusUpdateReplyNotification, &replyToken,
                                         dispatch::Queue::main(), [this](int) { heard.push_back("reply"); });
        // Lets the manager's first connection reach the relay, so that a test body can use the
        // foreground peer from its first line.
        drain();
    }
    void TearDown() override {
        // The observers go first because their callbacks write to this fixture. The manager goes
        // before the listeners, and the drain lets the work it leaves behind finish while both
        // services are still there.
        for (auto t : tokens) notify::NotificationCenter::defaultCenter().removeObserver(t);
        notify::notify_cancel(replyToken);
        manager.reset();
        drain();
        relayListener.reset();
        mapsListener.reset();
        DeviceTest::TearDown();
    }
    // Looks the peer up at each call instead of keeping it, since going to the background and back
    // replaces the connection and with it the peer.
    std::shared_ptr<FakeRelay::Peer> fg() {
        auto p = relay->foreground();
        EXPECT_TRUE(p);
        return p;
    }
    // Guidance of route A applied through the foreground connection.
    void guidance(const Bytes& id = kRouteA, int32_t feedback = 1, std::optional<double> timestamp = std::nullopt) {
        // A context of its own each time: a cleared route's context is tombstoned.
        relay->pushDetails(*fg(), data(drivingDetails(id)), data(status(id, feedback, timestamp)),
                           context(uint8_t(0x40 + contexts++)));
        drain();
    }
    // Drains as well, so the connection changes an app notice causes are complete when this
    // returns.
    void post(const char* name) {
        notify::NotificationCenter::defaultCenter().post(name);
        drain();
    }
    // Empties the list as it reads it, so the next check sees just what came after this one.
    std::vector<std::string> take() { return std::exchange(heard, {}); }
    // Lets d pass a second at a time on the main run loop (the watchdog's timer is one of its
    // timers), with the queues' work done after each step.
    void runFor(std::chrono::seconds d) {
        // Going second by second lets an answer be handled before the next second starts. In one
        // long run, the timer that a ping's answer renews would be set too late for a test to
        // count on.
        for (auto s = 0s; s < d; s += 1s) {
            runloop::RunLoop::main()->runInMode(runloop::kDefaultMode, std::chrono::duration_cast<time::Duration>(1s));
            drain();
        }
    }
    size_t suppressedCount() { return manager->suppressedRoutes().size(); }

    std::shared_ptr<FakeRelay> relay = std::make_shared<FakeRelay>();
    std::shared_ptr<FakeMaps> phone = std::make_shared<FakeMaps>();
    qpc::ObjectListener::Ptr relayListener, mapsListener;
    std::shared_ptr<Manager> manager;
    std::vector<notify::ObserverToken> tokens;
    int replyToken = -1;
    std::vector<std::string> heard;
    int contexts = 0;
};

// Connections ------------------------------------------------------------------------------------

TEST_F(ManagerTest, ConnectsAtStartAndFollowsForegroundAndBackground) {
    // The first connection asks for all updates without naming a route, since none is held yet.
    // The status counts as possibly stale until an update arrives on this connection.
    ASSERT_EQ(relay->livePeers().size(), 1u);
    EXPECT_EQ(fg()->wantsAll, 1);
    EXPECT_FALSE(fg()->lastRouteId.has_value());
    EXPECT_TRUE(manager->isRouteStatusPossiblyStale());
    guidance();
    EXPECT_FALSE(manager->isRouteStatusPossiblyStale());

    post("PeltoApplicationDidEnterBackgroundNotification");
    EXPECT_TRUE(relay->livePeers().empty());
    EXPECT_TRUE(manager->isRouteStatusPossiblyStale());
    // Back in front: one new connection that asks for everything about the route held.
    post("PeltoApplicationWillEnterForeground");
    // Resigning active closes the connection the line before opened, and the next notice opens
    // another. The second foreground notice in a row must not leave two open, hence the count of
    // one below.
    post("PeltoMapsApplicationWillResignActive");
    post("PeltoApplicationWillEnterForeground");
    post("PeltoApplicationWillEnterForeground");
    ASSERT_EQ(relay->livePeers().size(), 1u);
    EXPECT_EQ(fg()->lastRouteId, kRouteA);

    // An interruption asks again and marks the status possibly stale.
    guidance();
    EXPECT_FALSE(manager->isRouteStatusPossiblyStale());
    // An interruption keeps the connection: the same peer is asked a second time, so its count
    // goes from 1 to 2. A reopened connection would show a new peer with a count of 1.
    qpc::testing::interruptPeerOf(relay->connections.back()->qpcConnection());
    drain();
    EXPECT_EQ(fg()->wantsAll, 2);
    EXPECT_TRUE(manager->isRouteStatusPossiblyStale());
}

// Holding the refresh's reply keeps the background connection open beside the foreground one. The
// test then pushes over it in three situations: details with the foreground open, which are
// ignored, details with it closed, which apply, and a bare status with it open again, which
// applies too.
TEST_F(ManagerTest, UpdatesOnlyFromTheForegroundConnectionWhileItIsOpen) {
    // The app in the background gets a significant-status notice: a background connection whose
    // refresh the relay holds, while the app comes to the front again.
    post("PeltoApplicationDidEnterBackgroundNotification");
    relay->holdRefreshReplies = true;
    notify::notify_post(kSignificantNavStatusUpdateNotification);
    drain();
    ASSERT_EQ(relay->refreshes, 1);
    // The foreground connection is closed at this point, so the newest live peer is the one the
    // refresh opened.
    auto background = relay->livePeers().back();
    post("PeltoApplicationWillEnterForeground");
    auto foreground = fg();
    ASSERT_NE(background, foreground);

    relay->pushDetails(*background, data(drivingDetails(kRouteA)), data(status(kRouteA, 1)), context(1));
    drain();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(manager->routeDetails(), nullptr);

    // With the foreground closed, the background connection's update applies but stays stale.
    post("PeltoApplicationDidEnterBackgroundNotification");
    relay->pushDetails(*background, data(drivingDetails(kRouteA)), data(status(kRouteA, 1)), context(1));
    drain();
    EXPECT_EQ(take(), std::vector<std::string>{"details"});
    ASSERT_NE(manager->routeDetails(), nullptr);
    // The route was applied, but staleness ends with an update over the foreground connection, and
    // that one is closed.
    EXPECT_TRUE(manager->isRouteStatusPossiblyStale());

    // Status-only updates take no connection filter.
    post("PeltoApplicationWillEnterForeground");
    relay->pushStatus(*background, data(status(kRouteA, 1, 5.0)));
    drain();
    EXPECT_EQ(take(), std::vector<std::string>{"status"});
    EXPECT_EQ(manager->routeStatus()->timestamp(), 5.0);

    // The held refresh answers: the reply notice, and the background connection ends.
    for (auto& r : relay->heldRefreshReplies) r();
    drain();
    EXPECT_EQ(take(), std::vector<std::string>{"reply"});
    EXPECT_EQ(relay->livePeers().size(), 1u);
}

// Follows one significant-status notice from the refresh it starts, past repeats that must not
// start another, to the reply notice that ends it. The app is in the background, so the refresh
// needs a connection of its own.
TEST_F(ManagerTest, SignificantNoticeRefreshesOnceAndRepliesAfterTheUpdatesItBrought) {
    post("PeltoApplicationDidEnterBackgroundNotification");
    // The relay sends the fresh status on the refresh's connection before it answers.
    relay->onRefresh = [&](FakeRelay::Peer& p) {
        // Runs inside the relay's refresh call, before the reply is put aside, so the details are
        // on their way before the answer can be.
        relay->pushDetails(p, data(drivingDetails(kRouteA)), data(status(kRouteA, 1)), context(2));
    };
    relay->holdRefreshReplies = true;
    notify::notify_post(kSignificantNavStatusUpdateNotification);
    drain();
    // Repeats while the refresh is under way are dropped.
    notify::notify_post(kSignificantNavStatusUpdateNotification);
    notify::notify_post(kSignificantNavStatusUpdateNotification);
    drain();
    EXPECT_EQ(relay->refreshes, 1);
    EXPECT_TRUE(logs().contains("dropping the repeat"));
    ASSERT_EQ(relay->livePeers().size(), 1u);
    // The held list is swapped for an empty one before the replies run, so each reply is called
    // once.
    for (auto& r : std::exchange(relay->heldRefreshReplies, {})) r();
    drain();
    EXPECT_EQ(take(), (std::vector<std::string>{"details", "reply"}));
    EXPECT_TRUE(relay->livePeers().empty());

    // Once answered, the next notice refreshes again (on the foreground connection when open).
    post("PeltoApplicationWillEnterForeground");
    relay->onRefresh = nullptr;
    relay->holdRefreshReplies = false;
    notify::notify_post(kSignificantNavStatusUpdateNotification);
    drain();
    // With the foreground open no second connection is made: the refresh reaches the foreground
    // peer and names route A, which the manager still holds from the background update.
    EXPECT_EQ(relay->refreshes, 2);
    EXPECT_EQ(fg()->lastRouteId, kRouteA);
    EXPECT_EQ(take(), std::vector<std::string>{"reply"});
    EXPECT_EQ(relay->livePeers().size(), 1u);
}

// Details updates --------------------------------------------------------------------------------

TEST_F(ManagerTest, DetailsUpdateCases) {
    // The three flags say what must be true after the push. Where a push is dropped, route A from
    // before has to survive, so details and status are both expected. Missing details and empty
    // details differ: with a status beside them the first changes nothing, while the second
    // removes the route and installs the status.
    struct Case {
        const char* name;
        Data details, status;
        bool notified, hasDetails, hasStatus;
    } cases[] = {
        {"no details with status: dropped", std::nullopt, data(status(kRouteB, 1)), false, true, true},
        {"empty details with status: details gone, status installed", Bytes{}, data(status(kRouteB, 1)), true, false,
         true},
        {"neither: all cleared", std::nullopt, std::nullopt, true, false, false},
        {"details that do not decode: dropped", Bytes{0xFF, 0xFF, 0xFF}, data(status(kRouteB, 1)), false, true, true},
        {"status that does not decode: dropped", data(drivingDetails(kRouteB)), Bytes{0x0A, 0xFF}, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts route A back before each case, since the cases that clear would otherwise leave the
        // next one nothing to keep. The notification this causes is then thrown away.
        guidance();
        take();
        relay->pushDetails(*fg(), c.details, c.status, std::nullopt);
        drain();
        EXPECT_EQ(!take().empty(), c.notified);
        auto snap = manager->snapshot();
        EXPECT_EQ(snap->routeDetails != nullptr, c.hasDetails);
        EXPECT_EQ(snap->route != nullptr, c.hasDetails);
        EXPECT_EQ(snap->routeStatus != nullptr, c.hasStatus);
        // A match joins a route with a status, so it must be missing as soon as either one is.
        EXPECT_EQ(snap->routeMatch != nullptr, c.hasDetails && c.hasStatus);
    }
    EXPECT_TRUE(logs().contains("do not decode"));
}

// A published snapshot does not change under its reader: an update publishes a new one. The second
// half checks that a status alone does not make a current step.
TEST_F(ManagerTest, ReadersKeepTheSnapshotTheyTookAndCurrentStepNeedsStepsAndDetails) {
    guidance();
    auto before = manager->snapshot();
    ASSERT_NE(manager->currentStep(), nullptr);
    EXPECT_EQ(manager->currentStep()->stepID(), 1u);
    auto moved = status(kRouteA, 1);
    // Moves the effective step and leaves the plain step identifier at 1. The current step going
    // to 3 therefore shows that it follows the effective one.
    moved.setEffectiveStepID(3);
    relay->pushStatus(*fg(), data(moved));
    drain();
    EXPECT_EQ(before->routeStatus->effectiveStepID(), 1u);
    // The match in the old snapshot still points to the route of that same snapshot, so a reader
    // can use the two together.
    EXPECT_EQ(before->routeMatch->route(), before->route);
    EXPECT_EQ(manager->currentStep()->stepID(), 3u);

    struct Case {
        const char* name;
        Data details, status;
    } cases[] = {
        {"no details", Bytes{}, data(status(kRouteA, 1))},
        {"no steps", data(drivingDetails(kRouteA, 0)), data(status(kRouteA, 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay->pushDetails(*fg(), c.details, c.status, std::nullopt);
        drain();
        // The status is present in both cases, so the null current step comes from the missing
        // details or steps and not from a missing status.
        ASSERT_NE(manager->routeStatus(), nullptr);
        EXPECT_EQ(manager->currentStep(), nullptr);
    }
}

TEST_F(ManagerTest, TombstonedContextsAreDroppedAndTheSixthPushesOutTheOldest) {
    // Each anticipation clears, tombstoning the context expected before.
    for (uint8_t n = 1; n <= 7; ++n) manager->anticipatePreviewDirectionsFromStart(std::nullopt, std::nullopt, std::nullopt, context(n));
    drain();
    // Seven anticipations in a row tombstone contexts 1 to 6, each when its successor replaces it,
    // while 7 is still expected. The list keeps five with the newest in front, so 6 down to 2
    // remain and 1 has fallen out.
    EXPECT_EQ(manager->routeContextTombstones(),
              (std::vector<Bytes>{context(6), context(5), context(4), context(3), context(2)}));
    EXPECT_EQ(manager->expectingPreviewRouteContext(), context(7));
    // Expecting a tombstoned context again and clearing it does not move it.
    manager->anticipatePreviewDirectionsFromStart(std::nullopt, std::nullopt, std::nullopt, context(4));
    manager->anticipatePreviewDirectionsFromStart(std::nullopt, std::nullopt, std::nullopt, context(8));
    drain();
    // Expecting 4 tombstones 7, which pushes out 2. Expecting 8 then clears 4, which is already
    // listed and keeps its place, so the order is 7, 6, 5, 4, 3.
    EXPECT_EQ(manager->routeContextTombstones(),
              (std::vector<Bytes>{context(7), context(6), context(5), context(4), context(3)}));

    take();
    // Context 5 is on the list, so this push is dropped although its details and status are in
    // order.
    relay->pushDetails(*fg(), data(drivingDetails(kRouteA)), data(status(kRouteA, 1)), context(5));
    drain();
    EXPECT_TRUE(take().empty());
    // The expected context ends the expectation; the route holds it, and a clear tombstones it.
    relay->pushDetails(*fg(), data(drivingDetails(kRouteA)), data(status(kRouteA, 1)), context(8));
    drain();
    EXPECT_EQ(take(), std::vector<std::string>{"details"});
    EXPECT_FALSE(manager->expectingPreviewRouteContext().has_value());
    manager->clearPreviewDirections(nullptr);
    drain();
    EXPECT_EQ(manager->routeContextTombstones().front(), context(8));
}

// Suppressed routes and revival --------------------------------------------------------------------

TEST_F(ManagerTest, ClearedRouteIsSuppressedUntilAStatusAMinuteNewerRevivesIt) {
    // The status carries this time, and the suppression entry takes its date from the status. The
    // minute that must pass is therefore counted between timestamps the phone sends, not from the
    // moment of the stop.
    const double t0 = time::absoluteTime();
    guidance(kRouteA, 1, t0);
    int completions = 0;
    manager->stopDirectionsWithCompletion([&] { ++completions; });
    drain();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(manager->routeDetails(), nullptr);
    auto entries = manager->suppressedRoutes();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].get(kSuppressedRouteIdKey)->dataValue(), kRouteA);
    EXPECT_DOUBLE_EQ(entries[0].get(kSuppressedRouteDateKey)->asDouble(), t0);
    EXPECT_NE(entries[0].get(kSuppressedRouteDetailsKey), nullptr);
    // A driving route has no rides to choose, so the key is absent from its entry.
    EXPECT_EQ(entries[0].get(kSuppressedRouteClusteredRideSelectionKey), nullptr);
    take();

    // The phone still sends the route: kept out, the entry follows the newer details.
    relay->pushDetails(*fg(), data(drivingDetails(kRouteA, 5)), data(status(kRouteA, 1, t0 + 30)), std::nullopt);
    // Neither push is new enough: the details come with a status 30 s newer, and this status is
    // 59.9 s newer. The limit is 60 s, and reaching it exactly is enough.
    relay->pushStatus(*fg(), data(status(kRouteA, 1, t0 + 59.9)));
    drain();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(manager->routeDetails(), nullptr);
    ASSERT_EQ(suppressedCount(), 1u);

    // Exactly 60.0 s later revives, with the foreground connection open.
    relay->pushStatus(*fg(), data(status(kRouteA, 1, t0 + 60.0)));
    drain();
    EXPECT_EQ(take(), std::vector<std::string>{"details"});
    ASSERT_NE(manager->routeDetails(), nullptr);
    // The first guidance had three steps. Five show that the revived route is built from the
    // details the entry took over while the route was suppressed, since the status that revived it
    // carried none.
    EXPECT_EQ(manager->routeDetails()->steps().size(), 5u);
    EXPECT_EQ(manager->routeStatus()->timestamp(), t0 + 60.0);
    EXPECT_EQ(suppressedCount(), 0u);
}

TEST_F(ManagerTest, ChangedRideSelectionRevivesAtOnceAndTheSixthSuppressionDropsTheOldest) {
    const double t0 = time::absoluteTime();
    // The route has one trip leg with three options, and the status selects index 1, its second
    // option.
    relay->pushDetails(*fg(), data(transitDetails(kRouteA, {3})), data(status(kRouteA, 1, t0, {1})), std::nullopt);
    drain();
    manager->stopDirections();
    drain();
    auto entries = manager->suppressedRoutes();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_NE(entries[0].get(kSuppressedRouteClusteredRideSelectionKey), nullptr);
    take();
    // One second newer with the same selection: neither reason for a revival is met.
    relay->pushStatus(*fg(), data(status(kRouteA, 1, t0 + 1, {1})));
    drain();
    EXPECT_TRUE(take().empty());
    // Only two seconds newer than the cleared status, so the minute plays no part here. The
    // selection going from 1 to 2 is what brings the route back.
    relay->pushStatus(*fg(), data(status(kRouteA, 1, t0 + 2, {2})));
    drain();
    EXPECT_EQ(take(), std::vector<std::string>{"details"});
    ASSERT_NE(manager->route(), nullptr);
    EXPECT_EQ(manager->route()->rideSelections(), std::vector<uint32_t>{2});

    // Six routes cleared one after the other: the first falls out.
    for (uint8_t n = 1; n <= 6; ++n) {
        // Each round uses an identifier of its own. A repeated one would already be suppressed,
        // and its guidance would be kept out.
        guidance(Bytes{n});
        manager->stopDirections();
        drain();
    }
    entries = manager->suppressedRoutes();
    ASSERT_EQ(entries.size(), 5u);
    // The newest entry is in front: routes 6 down to 2 remain, and route 1 made way for the sixth.
    EXPECT_EQ(entries[0].get(kSuppressedRouteIdKey)->dataValue(), Bytes{6});
    EXPECT_EQ(entries[4].get(kSuppressedRouteIdKey)->dataValue(), Bytes{2});
}

// Status updates and ride selection ---------------------------------------------------------------

TEST_F(ManagerTest, StatusUpdateCases) {
    guidance();
    // The case that applies has to stay last. It turns the held feedback type from 1 into 7, while
    // the cases before it check that the type is still 1.
    struct Case {
        const char* name;
        Data status;
        bool applied;
    } cases[] = {
        {"preview type", data(status(kRouteA, 8, 1.0)), false},
        {"another route", data(status(kRouteB, 1, 2.0)), false},
        {"does not decode", Bytes{0xFF, 0x01}, false},
        {"the held route", data(status(kRouteA, 7, 3.0)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        take();
        relay->pushStatus(*fg(), c.status);
        drain();
        EXPECT_EQ(take().size(), c.applied ? 1u : 0u);
        EXPECT_EQ(manager->routeStatus()->feedbackType(), c.applied ? 7 : 1);
    }
}

TEST_F(ManagerTest, ClusteredRideSelectionCountsTripLegsOnly) {
    // Legs: walk, trip (3 options), walk, trip (2 options), walk.
    struct Case {
        // One index for each trip leg in order, with walking legs not counted. For this route the
        // first index chooses among 0 to 2 and the second among 0 and 1.
        std::vector<uint32_t> indices;
        // What the route must report. A list that is too short leaves the remaining legs at 0, so
        // {2} gives {2, 0} and an empty list gives {0, 0}.
        std::vector<uint32_t> selected;
    } cases[] = {
        {{2, 1}, {2, 1}},
        {{1, 2}, {1, 0}},  // 2 is beyond the second leg's options: unchanged
        {{2}, {2, 0}},
        {{}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.indices.size());
        // Sends the whole route again for each case, so the choices start from 0. That is why the
        // second case ends with 0 in its second place although the case before it had chosen 1
        // there.
        relay->pushDetails(*fg(), data(transitDetails(kRouteA, {3, 2})), data(status(kRouteA, 1, 0.0, c.indices)),
                           std::nullopt);
        drain();
        ASSERT_NE(manager->route(), nullptr);
        EXPECT_EQ(manager->route()->rideSelections(), c.selected);
    }
    // A status-only update changes the selection of the held route, not the one a reader holds.
    auto before = manager->route();
    relay->pushStatus(*fg(), data(status(kRouteA, 1, 1.0, {1, 1})));
    drain();
    EXPECT_EQ(manager->route()->rideSelections(), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(before->rideSelections(), (std::vector<uint32_t>{0, 0}));
}

// Directions requests -----------------------------------------------------------------------------

TEST_F(ManagerTest, PreviewMapsTheTransportTypeAndAnswersOnceOnMain) {
    struct Case {
        // The type the caller gives and the type the phone must receive. Values without a mapping
        // of their own, here 5 and -1, go out as 0, which is also what 3 becomes.
        int64_t given, sent;
    } cases[] = {{0, 1}, {1, 4}, {2, 2}, {3, 0}, {4, 0x0FFFFFFF}, {5, 0}, {-1, 0}};
    maps::GeoMapItem there;
    there.name = "Pyynikki";
    there.center = maps::Coordinate{61.49, 23.73};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // Keeps the count below about this round's request alone.
        phone->previews.clear();
        std::vector<std::optional<Error>> outcomes;
        manager->previewNavigationFromStart(there, std::nullopt, there, c.given, 100.0, std::nullopt, true, {},
                                            [&](const std::optional<Error>& e) { outcomes.push_back(e); });
        drain();
        ASSERT_EQ(phone->previews.size(), 1u);
        EXPECT_EQ(phone->previews[0].transportType, c.sent);
        EXPECT_EQ(phone->previews[0].startTime, 100.0);
        ASSERT_TRUE(phone->previews[0].routeContext);
        EXPECT_EQ(phone->previews[0].routeContext->size(), 16u);
        // The context sent along is the one the manager then waits for. That is how it later tells
        // the route it asked for from any other the phone may send.
        EXPECT_EQ(manager->expectingPreviewRouteContext(), phone->previews[0].routeContext);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].has_value());
        EXPECT_TRUE(manager->shouldStartNavigationAutomatically());
        // The connection opened for the request closes with its answer, so the rounds do not pile
        // connections up.
        EXPECT_EQ(phone->liveConnections(), 0);
    }
    // The placeholder: a preview status with the destination stored.
    ASSERT_NE(manager->routeStatus(), nullptr);
    EXPECT_EQ(manager->routeStatus()->feedbackType(), kCompanionFeedbackPreview);
    EXPECT_TRUE(manager->routeDetails()->hasDestination());
    EXPECT_TRUE(manager->routeDetails()->hasOrigin());

    // An error reply reaches the caller once; a late second answer changes nothing.
    phone->previewError = Error("PhoneMaps", 3, "No route");
    std::vector<std::optional<Error>> outcomes;
    manager->previewNavigationFromStart(there, std::nullopt, there, 0, true, {},
                                        [&](const std::optional<Error>& e) { outcomes.push_back(e); });
    drain();
    // Goes past the preview's time-out after the error has been delivered. If the time-out could
    // still report, a second outcome would show up here.
    advance(Manager::kPreviewTimeout + 1s);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].has_value());
    EXPECT_EQ(outcomes[0]->code(), 3);
}

TEST_F(ManagerTest, PreviewWithoutDestinationOrAccessAndWithoutAnswer) {
    // No destination: the placeholder shows, the caller hears nil after it, nothing is sent.
    manager->previewNavigationToDestination(std::nullopt, 0, false, {}, [&](const std::optional<Error>& e) {
        heard.push_back(e ? "error" : "nil");
    });
    drain();
    EXPECT_EQ(take(), (std::vector<std::string>{"details", "nil"}));
    EXPECT_TRUE(phone->previews.empty());
    EXPECT_EQ(manager->routeStatus()->feedbackType(), kCompanionFeedbackPreview);

    // No start and no location access: access is asked for and the caller hears an error.
    maps::GeoMapItem there;
    there.center = maps::Coordinate{61.5, 23.7};
    // Withheld just for the call and its queued work, to make the manager refuse a preview that
    // has no start to go by.
    location::LocationManager::setAuthorizationWithheld(Manager::kBundleIdentifier, true);
    std::vector<std::optional<Error>> outcomes;
    manager->previewNavigationToDestination(there, 0, true, {}, [&](const std::optional<Error>& e) { outcomes.push_back(e); });
    drain();
    // Restored before the assertions, because a failing ASSERT leaves the test at once and would
    // skip a later restore.
    location::LocationManager::setAuthorizationWithheld(Manager::kBundleIdentifier, false);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(outcomes[0].has_value());
    EXPECT_EQ(outcomes[0]->domain(), location::kLocationErrorDomain);
    EXPECT_TRUE(phone->previews.empty());
    // The refusal comes before anything is published: the preview is not marked to start by
    // itself, and no placeholder notification is posted.
    EXPECT_FALSE(manager->shouldStartNavigationAutomatically());
    EXPECT_TRUE(take().empty());

    // A service that never answers is given up on after the time-out, once.
    phone->holdPreviews = true;
    outcomes.clear();
    manager->previewNavigationToDestination(there, 0, true, {}, [&](const std::optional<Error>& e) { outcomes.push_back(e); });
    drain();
    ASSERT_EQ(phone->previews.size(), 1u);
    // Advancing in two parts pins the limit down: nothing is reported one second before the
    // time-out, and exactly one error when it is reached.
    advance(Manager::kPreviewTimeout - 1s);
    EXPECT_TRUE(outcomes.empty());
    advance(1s);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0]->domain(), kCompanionNavigationErrorDomain);
    EXPECT_EQ(outcomes[0]->code(), kCompanionNavigationErrorServiceUnavailable);
    // The phone answers after all, but the caller has been told already, so the count must stay at
    // one.
    for (auto& r : phone->heldPreviews) r(std::nullopt, std::nullopt);
    drain();
    EXPECT_EQ(outcomes.size(), 1u);
}

// Details are published even though the destination is unknown. They name neither end, which
// differs from null details, the sign of no route at all.
TEST_F(ManagerTest, AnticipatingAPreviewToAnUnknownPlaceStoresNeitherEnd) {
    manager->anticipatePreviewDirectionsToUnknownLocation();
    drain();
    EXPECT_EQ(take(), std::vector<std::string>{"details"});
    auto details = manager->routeDetails();
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->hasOrigin());
    EXPECT_FALSE(details->hasDestination());
    EXPECT_EQ(manager->routeStatus()->feedbackType(), kCompanionFeedbackPreview);
    EXPECT_TRUE(manager->routeStatus()->hasTimestamp());
}

TEST_F(ManagerTest, StartStopAndClearReachThePhone) {
    // Start: type 1 at step 0 at once, then the phone is asked.
    guidance(kRouteA, 8);
    take();
    manager->startNavigation();
    drain();
    // Starting changes the status and leaves the details alone, so the status notification is the
    // one heard.
    EXPECT_EQ(take(), std::vector<std::string>{"status"});
    EXPECT_EQ(manager->routeStatus()->feedbackType(), kCompanionFeedbackStarted);
    // The preview's status stood at step 1, so step 0 shows that this is the status the manager
    // made itself and not the phone's.
    EXPECT_EQ(manager->routeStatus()->stepID(), 0u);
    EXPECT_EQ(phone->requests, std::vector<std::string>{"start"});
    EXPECT_EQ(phone->liveConnections(), 0);

    // Details that cannot navigate start nothing; without a status nothing is anticipated.
    relay->pushDetails(*fg(), data(drivingDetails(kRouteB, 3, false)), data(status(kRouteB, 8)), std::nullopt);
    drain();
    manager->startNavigation();
    drain();
    // The one request is still the start of route A. Route B came with its navigation flag off and
    // added none.
    EXPECT_EQ(phone->requests.size(), 1u);

    struct Case {
        int32_t feedback;
        // What the phone must be asked for that feedback type: a preview (8) is cleared, while
        // types 1 and 7 are stopped.
        const char* request;
    } cases[] = {{8, "clear"}, {1, "stop"}, {7, "stop"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feedback);
        // The identifier contains the feedback type and so differs in each round. A route stopped
        // in one round is suppressed and would not be let in again in the next.
        guidance(Bytes{0xC0, uint8_t(c.feedback)}, c.feedback);
        ASSERT_NE(manager->routeDetails(), nullptr);
        take();
        phone->requests.clear();
        int completions = 0;
        manager->stopDirectionsWithCompletion([&] {
            ++completions;
            heard.push_back("done");
        });
        drain();
        EXPECT_EQ(phone->requests, std::vector<std::string>{c.request});
        // The screens hear that the route is gone before the caller's completion runs.
        EXPECT_EQ(take(), (std::vector<std::string>{"details", "done"}));
        EXPECT_EQ(manager->routeDetails(), nullptr);
        EXPECT_EQ(manager->routeStatus(), nullptr);
        EXPECT_EQ(phone->liveConnections(), 0);
    }
}

// Watchdog ----------------------------------------------------------------------------------------

TEST_F(ManagerTest, WatchdogPingsTenSecondsAfterAnUpdateAndRenewsOnAnswer) {
    guidance();
    EXPECT_TRUE(manager->hasNavWatchdog());
    // Nine seconds bring nothing and the tenth brings the ping, which fixes the interval from both
    // sides.
    runFor(9s);
    EXPECT_TRUE(phone->requests.empty());
    runFor(1s);
    EXPECT_EQ(phone->requests, std::vector<std::string>{"ping 10 1"});
    // The ping's connection ends with its answer.
    EXPECT_EQ(phone->liveConnections(), 0);
    EXPECT_TRUE(manager->hasNavWatchdog());
    // No update arrives in these ten seconds, so the second ping shows that the answer to the
    // first one set the timer again.
    runFor(10s);
    EXPECT_EQ(phone->requests.size(), 2u);

    // A status of type 0: no ping at the next firing, and no new timer until an update applies.
    relay->pushStatus(*fg(), data(status(kRouteA, 0)));
    drain();
    phone->requests.clear();
    runFor(10s);
    EXPECT_TRUE(phone->requests.empty());
    // The firing found a status of type 0, sent nothing and set no new timer. The thirty seconds
    // that follow must therefore stay quiet too.
    EXPECT_FALSE(manager->hasNavWatchdog());
    runFor(30s);
    EXPECT_TRUE(phone->requests.empty());
}

TEST_F(ManagerTest, FailedPingClearsTheRouteWhileInFrontAndSuppressesItAMinuteBack) {
    guidance();
    take();
    // From here on a ping is answered with this error, which the manager takes as the end of
    // guidance.
    phone->pingError = Error("PhoneMaps", 7, "Maps is not running");
    runFor(10s);
    EXPECT_EQ(phone->requests, std::vector<std::string>{"ping 10 1"});
    EXPECT_EQ(take(), std::vector<std::string>{"details"});
    EXPECT_EQ(manager->routeDetails(), nullptr);
    EXPECT_EQ(manager->routeStatus(), nullptr);
    auto entries = manager->suppressedRoutes();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].get(kSuppressedRouteIdKey)->dataValue(), kRouteA);
    // The entry is dated 60 s before now. A route has to be 60 s newer than its entry to come
    // back, so a status stamped with the present time already meets the limit.
    EXPECT_DOUBLE_EQ(entries[0].get(kSuppressedRouteDateKey)->asDouble(), time::absoluteTime() - 60.0);
    EXPECT_EQ(phone->liveConnections(), 0);

    // Any newer status with a timestamp brings the route back.
    phone->pingError.reset();
    relay->pushStatus(*fg(), data(status(kRouteA, 1, time::absoluteTime())));
    drain();
    EXPECT_EQ(take(), std::vector<std::string>{"details"});
    EXPECT_NE(manager->routeDetails(), nullptr);
}

TEST_F(ManagerTest, PingFailureAfterAFreshUpdateKeepsTheRoute) {
    guidance();
    // The ping stays unanswered, which leaves room for an update between the question and its
    // failure.
    phone->holdPings = true;
    runFor(10s);
    ASSERT_EQ(phone->heldPings.size(), 1u);
    // An update meanwhile renews the watchdog; the late failure then changes nothing.
    guidance();
    take();
    // This failure belongs to the ping sent before the update. Clearing the route on it would
    // throw away guidance the phone has just confirmed.
    phone->heldPings[0](Error("PhoneMaps", 7, "late"));
    drain();
    EXPECT_TRUE(take().empty());
    EXPECT_NE(manager->routeDetails(), nullptr);
    EXPECT_EQ(suppressedCount(), 0u);
}


// Coming back, time-outs and the paths a reply or a link can take ----------------------------------

TEST_F(ManagerTest, BecomingActiveAgainAfterResigningReopensTheConnectionAndOpeningClosesTheOldOne) {
    guidance();
    // Covered and uncovered: the app resigns active and becomes active, never leaving the front.
    post("PeltoMapsApplicationWillResignActive");
    EXPECT_TRUE(relay->livePeers().empty());
    post("PeltoMapsApplicationDidBecomeActive");
    ASSERT_EQ(relay->livePeers().size(), 1u);
    // A count of 1 means a new peer that was asked once. It is told which route the manager holds,
    // so the route survived the closed connection.
    EXPECT_EQ(fg()->wantsAll, 1);
    EXPECT_EQ(fg()->lastRouteId, kRouteA);

    // Opening while open closes the old connection first.
    auto old = fg();
    manager->openConnection();
    drain();
    ASSERT_EQ(relay->livePeers().size(), 1u);
    // The old peer is still held here, so its address cannot be used again, and different pointers
    // mean the connection really was replaced.
    EXPECT_NE(fg(), old);
}

// A refresh blocks further ones while it waits. The test ends that wait in the two ways that bring
// no answer, first by the time-out and then by a lost connection, and checks each time that the
// next notice gets through.
TEST_F(ManagerTest, ARefreshWithoutAnAnswerOrWithALostLinkNoLongerHoldsOffTheNextNotice) {
    post("PeltoApplicationDidEnterBackgroundNotification");
    relay->holdRefreshReplies = true;
    notify::notify_post(kSignificantNavStatusUpdateNotification);
    drain();
    ASSERT_EQ(relay->refreshes, 1);
    ASSERT_EQ(relay->livePeers().size(), 1u);
    auto first = relay->livePeers().back();
    // One second short of the time-out the refresh still counts as under way, so the notice that
    // follows is dropped.
    advance(Manager::kRequestTimeout - 1s);
    notify::notify_post(kSignificantNavStatusUpdateNotification);
    drain();
    EXPECT_EQ(relay->refreshes, 1);
    // Given up: the background connection ends, no reply is posted, the next notice refreshes.
    advance(1s);
    EXPECT_TRUE(relay->livePeers().empty());
    EXPECT_TRUE(logs().contains("the status refresh got no answer in time"));
    notify::notify_post(kSignificantNavStatusUpdateNotification);
    drain();
    EXPECT_EQ(relay->refreshes, 2);
    ASSERT_EQ(relay->livePeers().size(), 1u);
    EXPECT_NE(relay->livePeers().back(), first);

    // The relay drops the link while the refresh waits: the flag clears, a new notice opens a new
    // background connection.
    const size_t before = relay->connections.size();
    // The app is in the background, so the newest connection is the one the second refresh is
    // waiting on. Ending it takes away any chance of an answer.
    relay->connections.back()->invalidate();
    drain();
    EXPECT_TRUE(logs().contains("status refresh failed"));
    notify::notify_post(kSignificantNavStatusUpdateNotification);
    drain();
    EXPECT_EQ(relay->refreshes, 3);
    EXPECT_EQ(relay->connections.size(), before + 1);
    // Nothing was heard during the whole test: a refresh that was given up or cut off posts no
    // reply notice.
    EXPECT_TRUE(take().empty());
}

// The start and clear requests each keep a connection open while they wait. With no answer coming,
// the request time-out has to close them.
TEST_F(ManagerTest, StartClearAndStopConnectionsCloseWhenTheirAnswerDoesNotCome) {
    guidance(kRouteA, 8);
    phone->holdRequests = true;
    manager->startNavigation();
    drain();
    // A second route arrives while the start of the first is unanswered. It is a preview, so
    // stopping it sends a clear, and two requests wait at the same time.
    guidance(kRouteB, 8);
    manager->stopDirections();
    drain();
    EXPECT_EQ(phone->requests, (std::vector<std::string>{"start", "clear"}));
    EXPECT_EQ(phone->liveConnections(), 2);
    advance(Manager::kRequestTimeout - 1s);
    EXPECT_EQ(phone->liveConnections(), 2);
    advance(1s);
    EXPECT_EQ(phone->liveConnections(), 0);
    EXPECT_TRUE(logs().contains("starting directions got no answer in time"));
    EXPECT_TRUE(logs().contains("clearing the preview got no answer in time"));
}

TEST_F(ManagerTest, APreviewThatFailsOrGetsNoAnswerTellsTheOverview) {
    auto overview = PeltoNavOverviewModeController::create();
    auto& coordinator = PeltoNavModeCoordinator::sharedInstance();
    // Makes this overview the current mode, which is how the manager's failure reaches it.
    coordinator.navigationModeDidBecomeCurrent(overview);
    // Looked up through the same table the app uses, so the comparison holds in whatever language
    // the test runs.
    const std::string notAvailable = MapsLocalizedString("Directions Not Available [Pelto]");
    maps::GeoMapItem there;
    there.center = maps::Coordinate{61.5, 23.7};
    struct Case {
        const char* name;
        bool hold;
        std::optional<Error> error;
    } cases[] = {
        {"an error reply", false, Error("PhoneMaps", 3, "No route")},
        {"no answer within the time-out", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the text of the round before, which the second case would otherwise find still
        // in place and pass on.
        overview->setErrorText("", false);
        phone->holdPreviews = c.hold;
        phone->previewError = c.error;
        std::vector<std::optional<Error>> outcomes;
        manager->previewNavigationToDestination(there, 0, false, {},
                                                [&](const std::optional<Error>& e) { outcomes.push_back(e); });
        drain();
        if (c.hold) {
            // While the answer is outstanding the wearer sees no error yet. It appears once the
            // time-out has passed.
            EXPECT_EQ(overview->errorText(), "");
            advance(Manager::kPreviewTimeout);
        }
        EXPECT_EQ(overview->errorText(), notAvailable);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_TRUE(outcomes[0].has_value());
        EXPECT_EQ(phone->liveConnections(), 0);
        // The placeholder stays under the error line, as the wearer left it.
        ASSERT_NE(manager->routeStatus(), nullptr);
        EXPECT_EQ(manager->routeStatus()->feedbackType(), kCompanionFeedbackPreview);
    }
    // The coordinator is shared by the whole process and outlives this test, so it has to be told
    // that the overview is going away.
    coordinator.navigationModeDidResign(overview.get());
}

TEST_F(ManagerTest, ThePreviewAskedToStartByItselfStartsWhenItsRouteArrives) {
    // The overview reads the process's manager.
    auto& shared = Manager::sharedInstance();
    drain();
    // Taken after the shared manager has connected. The relay gives the newest foreground peer,
    // which is then the shared manager's and not the fixture's.
    auto peer = fg();
    auto overview = PeltoNavOverviewModeController::create();
    maps::GeoMapItem there;
    there.center = maps::Coordinate{61.5, 23.7};
    shared.previewNavigationFromStart(there, std::nullopt, there, 0, true, {}, nullptr);
    drain();
    ASSERT_EQ(phone->previews.size(), 1u);
    // The placeholder cannot navigate: nothing starts.
    overview->navigationRouteDetailsAndStatusChanged();
    drain();
    EXPECT_TRUE(phone->requests.empty());
    // Another route (not the expected context) starts nothing either.
    relay->pushDetails(*peer, data(drivingDetails(kRouteB)), data(status(kRouteB, 8)), context(0x33));
    drain();
    overview->navigationRouteDetailsAndStatusChanged();
    drain();
    EXPECT_TRUE(phone->requests.empty());
    EXPECT_TRUE(shared.shouldStartNavigationAutomatically());

    // Sent back with the context from the preview request, which marks it as the awaited route.
    relay->pushDetails(*peer, data(drivingDetails(kRouteA)), data(status(kRouteA, 8)), phone->previews[0].routeContext);
    drain();
    overview->navigationRouteDetailsAndStatusChanged();
    drain();
    EXPECT_EQ(phone->requests, std::vector<std::string>{"start"});
    EXPECT_FALSE(shared.shouldStartNavigationAutomatically());
    EXPECT_EQ(shared.routeStatus()->feedbackType(), kCompanionFeedbackStarted);
    // Once only.
    overview->navigationRouteDetailsAndStatusChanged();
    drain();
    EXPECT_EQ(phone->requests.size(), 1u);
}

TEST_F(ManagerTest, ADetailsUpdateWithoutAStatusRevivesAnEntryThatHeldARideSelection) {
    struct Case {
        const char* name;
        kestros::maps::GeoCompanionRouteDetails details;
        std::vector<uint32_t> rides;
        // Whether details that come without a status bring the route back. With no status there is
        // no timestamp that could be a minute newer, so it depends on whether the entry held a
        // ride selection.
        bool revived;
    } cases[] = {
        {"transit with a ride selection", transitDetails(kRouteA, {3}), {1}, true},
        {"without a ride selection", drivingDetails(kRouteB), {}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes id = c.details.routeID();
        relay->pushDetails(*fg(), data(c.details), data(status(id, 1, time::absoluteTime(), c.rides)), std::nullopt);
        drain();
        manager->stopDirections();
        drain();
        take();
        auto newer = c.details;
        // The new name is the mark by which the kept details can be told from the old ones.
        newer.setName("Uusi nimi");
        relay->pushDetails(*fg(), data(newer), std::nullopt, std::nullopt);
        drain();
        EXPECT_EQ(take().size(), c.revived ? 1u : 0u);
        EXPECT_EQ(manager->routeDetails() != nullptr, c.revived);
        // The route returns without a status of its own. The one held before the stop is not
        // brought back with it.
        EXPECT_EQ(manager->routeStatus(), nullptr);
        auto entries = manager->suppressedRoutes();
        ASSERT_EQ(entries.size(), c.revived ? 0u : 1u);
        if (!c.revived) {
            // The entry follows the newer details.
            auto kept = maps::GeoCompanionRouteDetails::initWithData(entries[0].get(kSuppressedRouteDetailsKey)->dataValue());
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->name(), "Uusi nimi");
        }
        // Clears a revived route before the next round. This kind of clearing leaves no
        // suppression entry, as the next round counts exactly one, its own.
        manager->updateNavigationRouteDetails(std::nullopt, std::nullopt, std::nullopt);
        drain();
    }
}

TEST_F(ManagerTest, ContextsWithoutDetailsAreNeitherHeldNorLetThroughForASuppressedRouteOfThatName) {
    guidance();
    manager->stopDirections();
    drain();
    take();
    // A context equal to a suppressed route's identifier, with no details: dropped.
    relay->pushDetails(*fg(), Bytes{}, data(status(kRouteB, 1)), kRouteA);
    drain();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(manager->routeStatus(), nullptr);
    // Any other context without details applies the status but is not held as the route's: a
    // clear then tombstones nothing for it.
    relay->pushDetails(*fg(), Bytes{}, data(status(kRouteB, 1)), context(0x77));
    drain();
    EXPECT_EQ(take(), std::vector<std::string>{"details"});
    EXPECT_NE(manager->routeStatus(), nullptr);
    manager->clearPreviewDirections(nullptr);
    drain();
    // The list is searched instead of being expected empty, because stopping route A at the start
    // tombstoned that route's own context.
    const auto tombstones = manager->routeContextTombstones();
    EXPECT_EQ(std::find(tombstones.begin(), tombstones.end(), context(0x77)), tombstones.end());
}

// Details of a transit route arrive without companion steps. The manager fills them in from the
// composed route, and they depend on the rides selected.
TEST_F(ManagerTest, TransitDetailsTakeTheComposedRoutesCompanionStepsAndANewRideSelectionNewOnes) {
    relay->pushDetails(*fg(), data(transitDetails(kRouteA, {3, 2})), data(status(kRouteA, 1, 0.0, {0, 0})),
                       std::nullopt);
    drain();
    auto details = manager->routeDetails();
    ASSERT_NE(details, nullptr);
    ASSERT_FALSE(details->steps().empty());
    for (const auto& step : details->steps()) EXPECT_NE(asTransitStep(step.get()), nullptr);
    const auto before = details->steps();
    // The same selection keeps the steps; a new one rebuilds them.
    relay->pushStatus(*fg(), data(status(kRouteA, 1, 1.0, {0, 0})));
    drain();
    // The same object, not just equal content: an unchanged selection must not make new details,
    // or readers would redraw for nothing.
    EXPECT_EQ(manager->routeDetails(), details);
    relay->pushStatus(*fg(), data(status(kRouteA, 1, 2.0, {2, 1})));
    drain();
    ASSERT_NE(manager->routeDetails(), details);
    ASSERT_FALSE(manager->routeDetails()->steps().empty());
    // The first step is a new object. The old pointers are still held in before, so an address
    // cannot come back by chance.
    EXPECT_NE(manager->routeDetails()->steps()[0], before[0]);
    EXPECT_NE(asTransitStep(manager->routeDetails()->steps()[0].get()), nullptr);
    // The rebuild went into new details. A reader holding the earlier ones keeps the steps they
    // had.
    EXPECT_EQ(details->steps(), before);
}

TEST_F(ManagerTest, AStatusOnTheForegroundConnectionEndsStalenessAndStartingRebuildsTheMatch) {
    guidance();
    qpc::testing::interruptPeerOf(relay->connections.back()->qpcConnection());
    drain();
    ASSERT_TRUE(manager->isRouteStatusPossiblyStale());
    // A bare status is enough to end the staleness the interruption caused, because it arrives
    // over the foreground connection.
    relay->pushStatus(*fg(), data(status(kRouteA, 1, 3.0)));
    drain();
    EXPECT_FALSE(manager->isRouteStatusPossiblyStale());

    const auto match = manager->routeMatch();
    ASSERT_NE(match, nullptr);
    manager->startNavigation();
    drain();
    ASSERT_NE(manager->routeMatch(), nullptr);
    // Starting replaces the status, so the old match no longer describes the state. The new one is
    // made against the route that is still held.
    EXPECT_NE(manager->routeMatch(), match);
    EXPECT_EQ(manager->routeMatch()->route(), manager->route());
}

TEST_F(ManagerTest, ThePreviewsOriginAndWhatIsSentWithoutAStart) {
    location::Location fallback;
    fallback.coordinate = {60.17, 24.94};
    maps::GeoMapItem there;
    there.center = maps::Coordinate{61.5, 23.7};
    // No start and no fix yet: the fallback.
    manager->anticipatePreviewDirectionsFromStart(std::nullopt, fallback, there, context(1));
    drain();
    ASSERT_TRUE(manager->routeDetails()->hasOrigin());
    auto origin = manager->routeDetails()->origin();
    ASSERT_TRUE(origin);
    ASSERT_TRUE(origin->geoMapItem().center);
    // The origin shown is the fallback's position, since there was neither a start nor a fix to
    // take it from.
    EXPECT_NEAR(origin->geoMapItem().center->latitude, 60.17, 1e-9);

    // Without a start nothing names a source; the times go as given.
    manager->previewNavigationFromStart(std::nullopt, fallback, there, 2, 100.0, 200.0, false, {}, nullptr);
    drain();
    ASSERT_EQ(phone->previews.size(), 1u);
    // The fallback, which served as the placeholder's origin above, is not passed off as a source:
    // the request leaves that field empty.
    EXPECT_FALSE(phone->previews[0].source.has_value());
    EXPECT_TRUE(phone->previews[0].destination.has_value());
    EXPECT_EQ(phone->previews[0].endTime, 200.0);
}
}  // namespace
}  // namespace peltomaps::navtest

// Threads ------------------------------------------------------------------------------------------

namespace peltomaps::navtest {
namespace {

// Worker threads: the relay's pushes run on connection queues and the route queue while the main
// thread reads what the manager publishes.
class ManagerThreadsTest : public kestros::testing::ThreadedDeviceTest {
protected:
    // The same order as in the other fixture: transport, listeners, then the manager. Here the
    // work runs on other threads, so the end of the setup waits for the connection instead of
    // draining.
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        relayListener = qpc::ObjectListener::forService(maps::kGeoCompanionQPCServiceName);
        ASSERT_TRUE(relayListener);
        relayListener->setDelegate(relay);
        relayListener->resume();
        mapsListener = qpc::ObjectListener::forService(kPeltoMapsQPCServiceName);
        ASSERT_TRUE(mapsListener);
        mapsListener->setDelegate(phone);
        mapsListener->resume();
        manager = Manager::create();
        ASSERT_TRUE(runUntil([&] { return relay->foreground() != nullptr; }));
    }
    void TearDown() override {
        manager.reset();
        relayListener.reset();
        mapsListener.reset();
        ThreadedDeviceTest::TearDown();
    }
    // Runs the main run loop until done() or 10 s of real time.
    bool runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The condition is tested again before the deadline is, so one that came true during the
        // last slice still counts as met.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Short slices, because a condition may be changed by another thread that does not
            // wake this loop.
            runloop::RunLoop::main()->runInMode(runloop::kDefaultMode,
                                                std::chrono::duration_cast<time::Duration>(1ms), true);
        }
        return true;
    }

    std::shared_ptr<FakeRelay> relay = std::make_shared<FakeRelay>();
    std::shared_ptr<FakeMaps> phone = std::make_shared<FakeMaps>();
    qpc::ObjectListener::Ptr relayListener, mapsListener;
    std::shared_ptr<Manager> manager;
};

// Forty routes are pushed in quick succession while the observer on the main thread reads after
// every details notification. What it reads must belong together, and none of the forty
// notifications may be lost.
TEST_F(ManagerThreadsTest, ReadersOnMainSeeWholeUpdatesWhileTheRouteQueueApplies) {
    constexpr int kUpdates = 40;
    int heard = 0;
    bool consistent = true;
    auto token = notify::NotificationCenter::defaultCenter().addObserver(
        kPeltoNavigationRouteDetailsAndStatusChangedNotification, manager.get(), [&](const notify::Notification&) {
            ++heard;
            // One snapshot is taken for all the comparisons. Reading details and status through
            // separate calls could catch two different updates and report a mismatch that no
            // reader of a snapshot would see.
            auto s = manager->snapshot();
            if (s->routeDetails && s->routeStatus && s->routeDetails->routeID() != s->routeStatus->routeID())
                consistent = false;
            if (s->routeMatch && s->routeMatch->route() != s->route) consistent = false;
            (void)manager->currentStep();
        });
    auto peer = relay->foreground();
    for (int i = 0; i < kUpdates; ++i) {
        const Bytes id{0x5A, uint8_t(i)};
        // Each route has its own identifier, so a mix of two updates shows up as differing
        // identifiers. The number of steps runs from 1 to 7 and starts over: i = 6 gives 7 steps,
        // i = 7 gives 1.
        relay->pushDetails(*peer, data(drivingDetails(id, 1 + size_t(i % 7))), data(status(id, 1, double(i))),
                           context(uint8_t(i)));
        // Every third route also gets a bare status, fourteen in all. These post the other
        // notification, so the expected count remains forty.
        if (i % 3 == 0) relay->pushStatus(*peer, data(status(id, 7, double(i) + 0.5)));
    }
    // A significant-status notice in the middle of it, answered on the foreground connection. The
    // test waits for the reply itself: the reply's wait for the main queue must not meet a main
    // thread that has gone on to end the test (it would wait for that queue's worker forever).
    std::atomic<bool> replied = false;
    int replyToken = 0;
    notify::notify_register_dispatch(kSignificantNavStatusUpdateReplyNotification, &replyToken,
                                     dispatch::Queue::main(), [&](int) { replied = true; });
    notify::notify_post(kSignificantNavStatusUpdateNotification);
    EXPECT_TRUE(runUntil([&] { return heard == kUpdates && relay->refreshes == 1 && replied; }));
    // The callbacks refer to local variables of this test, so both are taken away before those go
    // out of scope.
    notify::notify_cancel(replyToken);
    notify::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_TRUE(consistent);
    ASSERT_NE(manager->routeDetails(), nullptr);
    // The last route pushed is the one held, so the updates were applied in the order they were
    // sent.
    EXPECT_EQ(manager->routeDetails()->routeID(), (Bytes{0x5A, uint8_t(kUpdates - 1)}));
    EXPECT_FALSE(manager->isRouteStatusPossiblyStale());
    manager->stopDirections();
    // The count is read here and not the list of requests, because the service may be adding to
    // that list on another thread at this moment.
    EXPECT_TRUE(runUntil([&] { return manager->routeDetails() == nullptr && phone->requestCount > 0; }));
}

}  // namespace
}  // namespace peltomaps::navtest
