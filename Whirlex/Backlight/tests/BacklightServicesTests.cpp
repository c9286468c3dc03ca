// The backlight service as its clients see it over QPC (the in-process transport): reasons from
// each connection's own range, forced screen-on that ends with its holder, the sleep gesture
// held while any client asks, minimum brightness, and the state changes told to every client.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "HandrosSystemShell/Power/HDRSHLUserIdleMonitor.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/device/DisplayBacklight.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace {

using namespace kestros;
using namespace whirlex;
using namespace std::chrono_literals;
using plist::Value;

// Writes down what the service tells one client, as text and in order of arrival, so a test can
// compare a whole sequence at once. The mutex guards the list because calls may arrive on another
// thread; tests that read it take the same lock.
struct ClientRecorder : wlx::WLXSBacklightQPCClient {
    std::mutex m;
    std::vector<std::string> seen;
    void add(std::string s) {
        std::lock_guard l(m);
        seen.push_back(std::move(s));
    }
    // For example, a lit main display gives "state 3 MainDisplay".
    void setCurrentBacklightState(int64_t state, std::string display) override { add(fmt::format("state {} {}", state, display)); }
    // The display is left out, so a line such as "change 3->1 1" holds the old state, the new
    // state and the client's reason.
    void backlightDidChange(std::string, int64_t from, int64_t to, int64_t reason) override {
        add(fmt::format("change {}->{} {}", from, to, reason));
    }
    void assertionTimedOut(std::string key) override { add("ended " + key); }
};

// One client of the service: its connection, what it has heard, and short forms of the calls it
// makes.
struct Client {
    std::shared_ptr<qpc::ObjectConnection> connection;
    std::shared_ptr<ClientRecorder> recorder = std::make_shared<ClientRecorder>();
    qpc::Proxy<wlx::WLXSBacklightQPCServer> proxy() { return connection->remoteObjectProxy<wlx::WLXSBacklightQPCServer>(); }
    // The defaults describe an assertion the service accepts: main display, screen-off prevented,
    // gestures left alone and no time limit.
    void take(const std::string& key, bool preventsGestures = false, double timeout = 0, bool preventsScreenOff = true,
              const std::string& display = wlx::kWLXSMainDisplayBacklight) {
        // The call takes the screen-off flag before the gesture flag, the reverse of the order in
        // take(), so the two must not be swapped here.
        proxy().call<&wlx::WLXSBacklightQPCServer::takeAssertion>(key, std::string("reading"), display, true,
                                                                  preventsScreenOff, preventsGestures, timeout);
    }
    void release(const std::string& key) { proxy().call<&wlx::WLXSBacklightQPCServer::releaseAssertionReason>(key); }
};

// Each test makes one or more clients with connect() and then checks the backlight, the server or
// the client's recorder. Calls are queued, so drain() comes between a request and its check.
class BacklightServicesTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
        wlx::WLXLoggingSetMaskForTests(wlx::WLXLogCategory::kBacklight);
        HDRSHLUserIdleMonitor::sharedInstance();
        backlight_ = HDRSHLBacklight::sharedInstance();
        server_ = WLXBacklightServicesServer::sharedInstance();
        drain();
    }
    void TearDown() override {
        // Invalidating a client that a test has already invalidated is part of this path. The
        // drain lets the server release what the clients held before the server and backlight are
        // let go.
        for (auto& c : clients_) c->connection->invalidate();
        clients_.clear();
        drain();
        server_.reset();
        backlight_.reset();
        DeviceTest::TearDown();
    }
    // Makes a client with the given process number and entitlement value. A refused client is
    // returned and kept too, so a test can go on to show that its requests do nothing.
    std::shared_ptr<Client> connect(int pid, Value entitlement = Value(true)) {
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = pid;
        id.entitlements = Value::dictionary({{wlx::kWLXSBacklightEntitlement, entitlement}});
        // Read by the next connection made, so each client needs its own call before toService().
        qpc::testing::setNextClientIdentity(id);
        auto c = std::make_shared<Client>();
        c->connection = qpc::ObjectConnection::toService(wlx::kWLXSBacklightQPCName);
        c->connection->setExportedInterface(wlx::WLXSBacklightQPCClientInterface());
        // Set before resume(), because the service sends the current state as soon as it has
        // accepted the client.
        c->connection->setExportedObject<wlx::WLXSBacklightQPCClient>(c->recorder);
        c->connection->setRemoteObjectInterface(wlx::WLXSBacklightQPCServerInterface());
        c->connection->resume();
        // This first message makes the service answer with the current state; the drain delivers
        // both, so a test starts with that exchange finished.
        c->proxy().call<&wlx::WLXSBacklightQPCServer::connect>();
        drain();
        clients_.push_back(c);
        return c;
    }
    std::shared_ptr<HDRSHLBacklight> backlight_;
    std::shared_ptr<WLXBacklightServicesServer> server_;
    std::vector<std::shared_ptr<Client>> clients_;
};

// Ranges are 10,000 reasons apart: the first connection starts at 11000 and the second at 21000,
// whatever number the first has used.
TEST_F(BacklightServicesTest, EachConnectionTakesReasonsFromItsOwnRange) {
    auto first = connect(501);
    auto second = connect(502);
    first->take("a");
    first->take("b");
    second->take("c");
    drain();
    EXPECT_TRUE(backlight_->hasAssertionForReason(11000));
    EXPECT_TRUE(backlight_->hasAssertionForReason(11001));
    EXPECT_TRUE(backlight_->hasAssertionForReason(21000));
    EXPECT_TRUE(logs().contains("backlight assertion [11000] taken for reason reading from pid 501 with timeout 0.0 (a)"));
}

TEST_F(BacklightServicesTest, AClientThatGoesAwayLeavesNothingHeld) {
    auto c = connect(501);
    c->take("a");
    // A second kind of hold, under its own key, to show that a disconnect ends both kinds.
    c->proxy().call<&wlx::WLXSBacklightQPCServer::takeMinimumBrightnessAssertion>(std::string("m"), 60.0,
                                                                                  std::string(wlx::kWLXSMainDisplayBacklight));
    drain();
    EXPECT_TRUE(backlight_->hasAssertionForReason(11000));
    EXPECT_FLOAT_EQ(device::displayState().minimumNits, 60);
    c->connection->invalidate();
    drain();
    EXPECT_FALSE(backlight_->hasAssertionForReason(11000));
    // With its one holder gone the minimum returns to 0, meaning none is set.
    EXPECT_FLOAT_EQ(device::displayState().minimumNits, 0);
    EXPECT_EQ(server_->connectionCount(), 0u);
    EXPECT_TRUE(logs().contains("backlight assertion [11000] released for reason reading from pid 501"))
        << "the release is logged though the connection has gone";
    EXPECT_TRUE(logs().contains("released minimum brightness assertion [connection:"));
}

// Covers both ways an assertion can end while its client stays connected; the client hears of each
// exactly once.
TEST_F(BacklightServicesTest, ReleasingOrTimingOutTellsTheClientTheAssertionEnded) {
    auto c = connect(501);
    c->take("a");
    c->take("t", false, 3);
    drain();
    c->release("a");
    // A key that was never taken is passed over without disturbing the assertions that are held.
    c->release("unknown");
    drain();
    EXPECT_FALSE(backlight_->hasAssertionForReason(11000));
    advance(3s);
    EXPECT_FALSE(backlight_->hasAssertionForReason(11001));
    // Held to the end of the test, since the lines below read the list directly.
    std::lock_guard l(c->recorder->m);
    EXPECT_EQ(std::count(c->recorder->seen.begin(), c->recorder->seen.end(), "ended a"), 1);
    EXPECT_EQ(std::count(c->recorder->seen.begin(), c->recorder->seen.end(), "ended t"), 1);
}

// The time-out is 3 s and the tickle comes at 2 s, so the end moves from 3 s to 5 s: still held at
// 4 s, gone at 5 s.
TEST_F(BacklightServicesTest, ATickleRestartsTheClientsTimeOut) {
    auto c = connect(501);
    c->take("t", false, 3);
    drain();
    advance(2s);
    c->proxy().call<&wlx::WLXSBacklightQPCServer::tickleAssertionTimeout>(std::string("t"));
    // Must not affect the assertion held under the other key.
    c->proxy().call<&wlx::WLXSBacklightQPCServer::tickleAssertionTimeout>(std::string("unknown"));
    drain();
    advance(2s);
    EXPECT_TRUE(backlight_->hasAssertionForReason(11000));
    EXPECT_TRUE(logs().contains("backlight assertion [11000] tickled"));
    advance(1s);
    EXPECT_FALSE(backlight_->hasAssertionForReason(11000));
}

// The second take gets the new reason 11001 and the first, 11000, is released. The key then names
// one assertion, so a single release is enough to end it.
TEST_F(BacklightServicesTest, ADuplicateKeyEndsTheEarlierAssertion) {
    auto c = connect(501);
    c->take("a");
    c->take("a");
    drain();
    EXPECT_FALSE(backlight_->hasAssertionForReason(11000)) << "no forced screen-on is left out of reach";
    EXPECT_TRUE(backlight_->hasAssertionForReason(11001));
    c->release("a");
    drain();
    EXPECT_FALSE(backlight_->hasAssertionForReason(11001));
}

// The two holders end in different ways, one by a release and one by losing its connection, and
// both must count when the service looks for remaining preventers.
TEST_F(BacklightServicesTest, TheSleepGestureResumesOnlyAfterTheLastPreventerWithOneLine) {
    auto first = connect(501);
    auto second = connect(502);
    auto gestures = WLXWakeGestureManager::sharedInstance();
    first->take("a", true);
    second->take("b", true);
    drain();
    EXPECT_FALSE(gestures->sleepGestureEnabled());
    EXPECT_TRUE(server_->anyConnectionActivelyPreventingSleep());
    first->release("a");
    drain();
    EXPECT_FALSE(gestures->sleepGestureEnabled());
    second->connection->invalidate();
    drain();
    EXPECT_TRUE(gestures->sleepGestureEnabled());
    EXPECT_FALSE(server_->anyConnectionActivelyPreventingSleep());
    int lines = 0;
    // Adds 1 for each matching line, so a resume logged twice would be caught, which a plain
    // search would not show.
    for (auto& line : logs().lines()) lines += line.find("resuming sleep gestures, last preventer") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

// Three requests are refused, each for one fault: an assertion that does not prevent screen-off,
// an assertion for another display, and a minimum brightness for another display.
TEST_F(BacklightServicesTest, RequestsTheServiceDoesNotServeAreLoggedAndIgnored) {
    auto c = connect(501);
    c->take("a", false, 0, false);
    c->take("b", false, 0, true, "SecondDisplay");
    c->proxy().call<&wlx::WLXSBacklightQPCServer::takeMinimumBrightnessAssertion>(std::string("m"), 60.0,
                                                                                  std::string("SecondDisplay"));
    drain();
    // Both numbers are checked so that the result does not depend on whether a refused request
    // uses up a reason.
    EXPECT_FALSE(backlight_->hasAssertionForReason(11000));
    EXPECT_FALSE(backlight_->hasAssertionForReason(11001));
    EXPECT_FLOAT_EQ(device::displayState().minimumNits, 0);
    EXPECT_TRUE(logs().contains("willPreventScreenOff should always be true, ignoring assertion"));
    EXPECT_TRUE(logs().contains(
        "WLXBacklightServicesServer::takeAssertionReason Backlights other than the main display not supported (SecondDisplay)"));
}

// The type matters as well as the value: the string "true" is refused like false and 0, while the
// integer 1 is accepted.
TEST_F(BacklightServicesTest, OnlyClientsWithATrueNumberEntitlementAreAccepted) {
    for (Value entitlement : {Value("true"), Value(false), Value(int64_t(0))}) {
        auto c = connect(501, entitlement);
        c->take("a");
        // The take is sent on a refused connection, and no connection may be left after it.
        drain();
        EXPECT_EQ(server_->connectionCount(), 0u);
    }
    EXPECT_TRUE(logs().contains("No entitlement com.quillon.whirlex.backlightservices"));
    connect(502, Value(int64_t(1)));
    EXPECT_EQ(server_->connectionCount(), 1u);
}

// State 3 is on and 1 is off. The backlight's reasons reach the client as its own numbers: 2
// becomes 1, 6 becomes 2, and 20 and 29 become 0.
TEST_F(BacklightServicesTest, ClientsHearTheStateOnConnectingAndEveryChangeWithItsReason) {
    auto c = connect(501);
    // The start-up screen is on: the first answer is 3.
    advance(6s);
    backlight_->offForReason(2);  // the idle time-out
    // Leaves time for the turn-off to complete, so that the change to 1 is told before the screen
    // is turned on again.
    advance(1s);
    backlight_->onForReason(6);   // the wake gesture
    drain();
    backlight_->offForReason(20);
    advance(1s);
    backlight_->onForReason(29);  // a reason without a client-visible one
    drain();
    std::lock_guard l(c->recorder->m);
    EXPECT_EQ(c->recorder->seen, (std::vector<std::string>{"state 3 MainDisplay", "change 3->1 1", "change 1->3 2",
                                                             "change 3->1 0", "change 1->3 0"}));
}

// The change overtakes the first answer, so the client hears "change 1->3 2" and then state 3. An
// answer of 1 here would leave it believing the screen is still off.
TEST_F(BacklightServicesTest, AChangeAtTheMomentAClientIsAcceptedReachesIt) {
    advance(6s);
    backlight_->offForReason(2);
    advance(1s);
    // The main queue turns the screen on and tells every connection while the listener's queue is
    // just past publishing the new one, as a worker of the main queue may at that moment.
    server_->setConnectionPublishedHookForTests([this] {
        backlight_->onForReason(6);
        // An empty block run synchronously: it returns after the work queued before it on the main
        // queue, so the change has been told before accepting goes on.
        dispatch::Queue::main()->sync([] {});
    });
    auto c = connect(501);
    // Cleared so that the block does not run for a later connection.
    server_->setConnectionPublishedHookForTests(nullptr);
    EXPECT_EQ(server_->connectionCount(), 1u);
    std::lock_guard l(c->recorder->m);
    EXPECT_EQ(c->recorder->seen, (std::vector<std::string>{"change 1->3 2", "state 3 MainDisplay"}));
}

// The 10,000 takes use 11000 to 20999, the whole range of the first connection. One more must be
// ignored and not run on into 21000.
TEST_F(BacklightServicesTest, AConnectionThatUsedItsWholeRangeTakesNoReasonOfTheNext) {
    auto c = connect(501);
    for (int i = 0; i < 10000; ++i) {
        c->take("k");  // each take ends the one before under the same key
        // Drains every 500 takes so that the queue does not grow to all 10,000 messages.
        if (i % 500 == 0) drain();
    }
    drain();
    // The last take, with i = 9999, got 11000 + 9999 = 20999 and is still held, since nothing
    // under its key came after it.
    EXPECT_TRUE(backlight_->hasAssertionForReason(20999));
    c->take("last");
    drain();
    EXPECT_FALSE(backlight_->hasAssertionForReason(21000)) << "21000 is the next connection's first reason";
    EXPECT_TRUE(logs().contains("WLXBacklightServicesServer pid 501 has used all its assertion reasons, ignoring assertion"));
}

// Checks the mapping directly, without a backlight or a connection.
TEST(BacklightClientReasonTest, MapsTheChangeReasonAndTheNewState) {
    struct Case {
        uint32_t reason;
        int64_t state, expected;
    };
    // The new state takes part in the choice: reason 2 gives 1 when the screen goes off (state 1)
    // but 0 when it comes on (state 3), and reason 6 gives 2 for on and 0 for off. Pairs without a
    // meaning of their own give 0.
    const Case cases[] = {{2, 1, 1},  {3, 1, 2},  {21, 1, 3}, {23, 1, 4}, {24, 1, 5}, {20, 1, 0}, {2, 3, 0},
                          {5, 3, 1},  {27, 3, 1}, {39, 3, 1}, {42, 3, 1}, {52, 3, 1}, {6, 3, 2},  {12, 3, 3},
                          {8, 3, 4},  {51, 3, 5}, {6, 1, 0},  {29, 3, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(WLXBacklightServicesClientReason(c.reason, c.state), c.expected) << c.reason << " " << c.state;
}

}  // namespace
