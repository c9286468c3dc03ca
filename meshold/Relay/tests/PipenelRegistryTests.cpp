// The registry (primary, secondary, fast fail, lookup, taps, sleep, dump) and the channel table.

#include <algorithm>

#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/net/TcpConnection.h"
#include "meshold/Power/NETPowerManager.h"
#include "meshold/Relay/tests/RelayTestSupport.h"
#include "meshold/Util/trelvo_log.h"

using namespace relaytest;
using namespace kestros::qpc;
using meshold::testing::LoopbackRelayServer;
using kestros::dispatch::Data;

namespace {

// Fixture for the registry tests. The installed hooks capture this object by pointer, and the
// registry behind NETPipenel's static calls outlives a single test, so whatever a test leaves in
// either place has to be undone in TearDown before the members go.
class PipenelRegistryTest : public RelayTest {
protected:
    // The order matters: the registry is reset and the hooks are emptied first, then drain() runs
    // what is still queued while the servers and members exist, and only then are the servers
    // destroyed and the base class torn down.
    void TearDown() override {
        // The power manager is shared by the whole process. A test that leaves the will-sleep flag
        // set would make addClient refuse clients in the tests after it.
        NETPowerManager::sharedPowerManager()->updateWillSleep(false, 0);
        NETPipenel::resetForTests();
        // serveList's hooks hold this fixture.
        pipenel_set_pandrel_hooks({});
        drain();
        servers.clear();
        RelayTest::TearDown();
    }

    // A connection that never goes to the network: its one endpoint has no address (Down at once).
    std::shared_ptr<NETPipenel> offline(int64_t id = 0) {
        // One endpoint that is an empty dictionary, rather than an empty array: there is something
        // to try, but nothing to connect to. The first client therefore takes the connection
        // through Connecting to Down without any socket.
        auto endpoints = qpc_array_create();
        qpc_array_append_value(endpoints, qpc_dictionary_create());
        return NETPipenel::createWithEndpoints(endpoints, id);
    }
    // Makes a client and also keeps it in `all`, so a test may pass client() straight to addClient
    // without holding a pointer of its own.
    std::shared_ptr<RecordingClient> client(const std::string& name = "c") {
        auto c = std::make_shared<RecordingClient>(name);
        all.push_back(c);
        return c;
    }

    // The endpoint-list fetcher stand-in: hands out a list of the given servers.
    void serveList(const std::vector<uint16_t>& ports, int64_t serial, std::optional<int64_t> retry = std::nullopt) {
        // The hooks read the member `list` when they are called, not a copy made here. A test can
        // therefore change an entry such as "serial" in place, and the next didReceivePandrel sees
        // the new value.
        list = qpc_dictionary_create();
        qpc_dictionary_set_value(list, "serial", qpc_int64_create(serial));
        qpc_dictionary_set_value(list, "endpoints", endpointsFor(ports));
        // The key is left out altogether when no retry is given, which is how the fast-fail test
        // reaches the default period.
        if (retry) qpc_dictionary_set_value(list, "retry_interval", qpc_int64_create(*retry));
        NETPipenelPandrelHooks hooks;
        hooks.addClient = [this](const std::shared_ptr<NETPipenelPandrelClient>& c) {
            registered.push_back(c);
            // The list is announced from the main queue after addClient has returned, so a new
            // connection can be observed before it has its endpoints. The queued block holds only
            // a weak pointer and does nothing if the client is gone by then.
            std::weak_ptr<NETPipenelPandrelClient> weak = c;
            kestros::dispatch::Queue::main()->async([weak] {
                // The pointer value 1 is only a non-null token. pandrelReply ignores its argument
                // and returns `list`, so the pointer is never followed here; a hook that used it
                // would crash.
                if (auto s = weak.lock()) s->didReceivePandrel(reinterpret_cast<NETPandrel*>(1));
            });
        };
        hooks.removeClient = [this](const std::shared_ptr<NETPipenelPandrelClient>&) { ++unregistered; };
        hooks.pandrelReply = [this](NETPandrel*) { return list; };
        hooks.copyReply = [this] { return list; };
        pipenel_set_pandrel_hooks(hooks);
    }

    // The returned reference stays valid when a test asks for more servers: the vector holds
    // unique_ptrs, so growing it moves the pointers and not the servers.
    LoopbackRelayServer& server() {
        servers.push_back(makeServer());
        trust(*servers.back());
        return *servers.back();
    }

    // Owns each client made by client() until the fixture is destroyed, unless a test takes it out
    // again.
    std::vector<std::shared_ptr<RecordingClient>> all;
    std::vector<std::unique_ptr<LoopbackRelayServer>> servers;
    qpc_object_t list;
    // Strong references: a connection that registered with the hook stays alive until the fixture
    // goes, even after the registry has dropped it.
    std::vector<std::shared_ptr<NETPipenelPandrelClient>> registered;
    // Number of removeClient calls that reached the hook. A value of 0 after a cancel shows that
    // the hooks had already been taken away.
    int unregistered = 0;
};

// Channels start at 1 and the search continues from the last one given out. With 1, 2 and 3 used
// and 2 freed, the next client gets 4; the count is then 3, for channels 1, 3 and 4.
TEST_F(PipenelRegistryTest, ChannelsAreHandedOutAfterTheLastOne) {
    auto relay = offline();
    auto a = client("a"), b = client("b"), c = client("c"), d = client("d");
    for (auto& x : {a, b, c}) ASSERT_TRUE(relay->addClient(x));
    EXPECT_EQ((std::vector<int>{a->channel, b->channel, c->channel}), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ((std::vector<int>{a->generation, b->generation, c->generation}), (std::vector<int>{1, 1, 1}));
    relay->removeClient(b);
    EXPECT_EQ(relay->clientForChannel(2), nullptr);
    ASSERT_TRUE(relay->addClient(d));
    EXPECT_EQ(d->channel, 4) << "not 2: the walk starts after the channel handed out last";
    EXPECT_EQ(relay->channelCount(), 3);
    EXPECT_EQ(relay->clientForChannel(4), d);
    EXPECT_EQ(relay->clientForChannel(0), nullptr);
    EXPECT_EQ(a->pipenelConnection(), relay);
    // A client that is already in a table is refused and keeps its channel; the attempt is logged.
    EXPECT_FALSE(relay->addClient(a));
    EXPECT_TRUE(logs().contains("Attempting to add NETPipenelClient 1.1 service: a (0x1) to NETPipenel"));
}

TEST_F(PipenelRegistryTest, AfterChannel255TheFirstFreeSlotIsReusedWithTheNextGeneration) {
    // Keeps only errors in the log, since the loop below adds and removes a client tens of
    // thousands of times. The "All channels are in use" message checked below still gets through
    // at this level.
    trelvo_log_set_level(TRELVO_LOG_ERR, false);
    auto relay = offline();
    std::vector<std::shared_ptr<RecordingClient>> clients;
    // Fills channels 1 to 255, the whole table. Index i holds channel i + 1, which is why
    // clients[9] below is channel 10.
    for (int i = 0; i < 255; ++i) {
        clients.push_back(client());
        ASSERT_TRUE(relay->addClient(clients.back()));
    }
    EXPECT_EQ(clients.back()->channel, 255);
    EXPECT_FALSE(relay->addClient(client("extra")));
    EXPECT_TRUE(logs().contains("All channels are in use"));

    relay->removeClient(clients[9]);   // channel 10
    relay->removeClient(clients[19]);  // channel 20
    // The last channel handed out was 255, so the search wraps round and takes the lowest free
    // slot, 10. That slot was used once with generation 1, so its second user gets 2. The pair of
    // channel and generation tells the two users apart.
    auto next = client("next");
    ASSERT_TRUE(relay->addClient(next));
    EXPECT_EQ(next->channel, 10);
    EXPECT_EQ(next->generation, 2);

    // One free slot (20), used over and over: its generation runs to 65,535 and then starts at 1.
    std::shared_ptr<RecordingClient> cycling;
    uint16_t last = 0;
    // The first pass gives channel 20 generation 2, so pass 65,534 reaches 65,535 and the next one
    // must show 1, not 0. The bound of 70,000 leaves room for that and still ends the loop if the
    // wrap never comes.
    for (int i = 0; i < 70000; ++i) {
        cycling = client("cycle");
        // Takes the client out of `all` again so that the loop does not pile up tens of thousands
        // of them; `cycling` keeps the current one alive.
        all.pop_back();
        ASSERT_TRUE(relay->addClient(cycling));
        if (cycling->channel == 20) {
            if (last == 65535) {
                EXPECT_EQ(cycling->generation, 1);
                break;
            }
            last = cycling->generation;
        }
        relay->removeClient(cycling);
    }
    // Guards against a loop that ends without meeting the wrap: if channel 20 had not come back
    // each time, `last` would have stopped short of 65,535.
    EXPECT_EQ(last, 65535);
}

TEST_F(PipenelRegistryTest, ASlotWhosePlaceholderFailedIsNeverReused) {
    auto relay = offline();
    auto a = client("a"), b = client("b");
    relay->addClient(a);
    // Has to be armed before removeClient, because it is during the removal that the freed slot
    // gets the number object remembering its generation.
    NETPipenel::failNextPlaceholderForTests();
    relay->removeClient(a);
    EXPECT_TRUE(logs().contains("failed to create number object for generation 1"));
    relay->addClient(b);
    EXPECT_EQ(b->channel, 2);
}

// Refusal happens before anything is stored: the call returns false, the reason is logged and the
// channel count stays 0.
TEST_F(PipenelRegistryTest, AddingIsRefusedWhenTheSystemIsAboutToSleep) {
    auto relay = offline();
    NETPowerManager::sharedPowerManager()->updateWillSleep(true, 0);
    EXPECT_FALSE(relay->addClient(client()));
    EXPECT_TRUE(logs().contains("denying add, will sleep"));
    EXPECT_EQ(relay->channelCount(), 0);
}

TEST_F(PipenelRegistryTest, TapsSeeClientsAndStatesBeforeTheyAreStored) {
    auto tap = std::make_shared<RecordingTap>();
    NETPipenel::addTap(tap);
    // The second registration of the same tap is deliberate. The expected calls hold one "added"
    // and one "removed", so a duplicate must not make the tap hear events twice.
    NETPipenel::addTap(tap);
    auto relay = offline();
    auto a = client();
    relay->addClient(a);
    relay->removeClient(a);
    EXPECT_EQ(tap->calls, (std::vector<std::string>{"added", "removed"}));
    // Two states are expected although a client also leaves: removing the last client of a
    // connection in Down does not change its state at once.
    EXPECT_EQ(tap->states, (std::vector<uint8_t>{kPipenelState_Connecting, kPipenelState_Down})) << "each change once";
    NETPipenel::removeTap(tap);
}

// No hooks are installed here, so no list can arrive. The primary is still created and stays in
// Waiting, and asking for the primary again returns the same connection instead of making a second
// one.
TEST_F(PipenelRegistryTest, WithoutAnEndpointListTheClientsAreToldCode5) {
    auto primary = NETPipenel::getPrimary();
    ASSERT_TRUE(primary);
    drain();
    EXPECT_EQ(primary->state(), kPipenelState_Waiting);
    EXPECT_TRUE(logs().contains("Pipenel error Error Domain=PipenelErrorDomain Code=5"));
    EXPECT_EQ(NETPipenel::getPrimary(), primary);
}

TEST_F(PipenelRegistryTest, ThePrimaryComesUpFromTheEndpointList) {
    auto& s = server();
    // The serial is wider than 32 bits on purpose: 0x100000007 cut to its low 32 bits is 7, the
    // value checked below.
    serveList({s.port()}, 0x100000007);
    auto primary = NETPipenel::getPrimary();
    ASSERT_TRUE(primary);
    EXPECT_FALSE(primary->isTest());
    // The list is delivered by a queued block that has not run yet, so the new primary is still in
    // the state where it waits for its endpoints.
    EXPECT_EQ(primary->state(), kPipenelState_Pandrel);
    auto a = client();
    primary->addClient(a);
    ASSERT_TRUE(waitFor([&] { return primary->state() == kPipenelState_Up; }));
    EXPECT_EQ(primary->serialNumber(), 7u) << "the low 32 bits of the serial";
    EXPECT_EQ(NETPipenel::currentPrimary(), primary);

    // A list with another serial closes the connection gracefully: it waits for its client.
    qpc_dictionary_set_value(list, "serial", qpc_string_create("8"));
    primary->didReceivePandrel(reinterpret_cast<NETPandrel*>(1));
    EXPECT_TRUE(primary->closing());
    EXPECT_TRUE(logs().contains("closing - serial number is no longer current"));
    // The replacement is in place as soon as didReceivePandrel returns, before the queue is
    // drained, so new clients have somewhere to go while the old connection still serves its own.
    auto replacement = NETPipenel::currentPrimary();
    ASSERT_TRUE(replacement);
    EXPECT_NE(replacement, primary);
    // Runs the work queued by the close. It finds a client in the table and leaves the connection
    // Up; the cancel comes with removeClient below.
    drain();
    EXPECT_EQ(primary->state(), kPipenelState_Up) << "still has its client";
    primary->removeClient(a);
    EXPECT_EQ(primary->state(), kPipenelState_Cancelled);
    EXPECT_GE(unregistered, 1);
}

TEST_F(PipenelRegistryTest, AnIdlePrimaryIsSuspendedAfter30SecondsUnlessAClientComes) {
    auto& s = server();
    serveList({s.port()}, 1);
    auto primary = NETPipenel::getPrimary();
    auto a = client();
    primary->addClient(a);
    ASSERT_TRUE(waitFor([&] { return primary->state() == kPipenelState_Up; }));
    primary->removeClient(a);
    ASSERT_TRUE(waitForCloseAnswered(*a));
    advance(std::chrono::seconds(20));
    auto b = client();
    primary->addClient(b);
    primary->removeClient(b);
    ASSERT_TRUE(waitForCloseAnswered(*b));
    // 49 seconds have passed since the first client left but only 29 since the second, so the 30
    // seconds are not over. The 2 seconds added next make it 31, and the primary is suspended, not
    // cancelled, so it can be resumed later.
    advance(std::chrono::seconds(29));
    EXPECT_EQ(primary->state(), kPipenelState_Up) << "the second client started the idle time again";
    advance(std::chrono::seconds(2));
    EXPECT_EQ(primary->state(), kPipenelState_Suspended);
}

// Losing the primary role changes what the last removal does: a primary would wait out the idle
// time and be suspended, while this connection is cancelled inside removeClient.
TEST_F(PipenelRegistryTest, ANonPrimaryConnectionIsCancelledWhenItsLastClientGoes) {
    auto& s = server();
    serveList({s.port()}, 1);
    auto primary = NETPipenel::getPrimary();
    auto a = client();
    primary->addClient(a);
    ASSERT_TRUE(waitFor([&] { return primary->state() == kPipenelState_Up; }));
    auto other = NETPipenel::create();
    NETPipenel::setPrimary(other);
    EXPECT_EQ(primary->state(), kPipenelState_Up) << "an old primary with clients lives on";
    primary->removeClient(a);
    EXPECT_EQ(primary->state(), kPipenelState_Cancelled);
}

// How the length of the fast-fail period is chosen: a setting of -1 turns it off, a positive
// setting wins over the list, and 0 takes the list's retry_interval or, without one, 3600 seconds.
// So 45 with a retry of 120 gives 45, and 0 with 120 gives 120.
TEST_F(PipenelRegistryTest, FastFail) {
    struct Case {
        int64_t setting;
        std::optional<int64_t> retry;
        int64_t seconds;  // 0: none
    } cases[] = {{-1, std::nullopt, 0}, {0, std::nullopt, 3600}, {0, 120, 120}, {45, 120, 45}};
    for (const auto& c : cases) {
        setInt("pipenel_failure_cache_interval", c.setting);
        serveList({}, 1, c.retry);
        NETPipenel::startFastFail();
        if (c.seconds == 0) {
            EXPECT_FALSE(NETPipenel::fastFailActive());
            EXPECT_TRUE(logs().contains("Suppressing pipenel fast fail start"));
            continue;
        }
        EXPECT_TRUE(NETPipenel::fastFailActive()) << c.seconds;
        // While the period runs no primary is handed out, so callers have to cope with a null
        // result from getPrimary.
        EXPECT_EQ(NETPipenel::getPrimary(), nullptr);
        EXPECT_TRUE(logs().contains("In pipenel fast fail"));
        EXPECT_TRUE(logs().contains("Caching pipenel failure for " + std::to_string(c.seconds) + " seconds"));
        // Checks both sides of the end without hitting it exactly: for 120 seconds the clock
        // stands at 119 and the period is active, then at 121 and it is over.
        advance(std::chrono::seconds(c.seconds - 1));
        EXPECT_TRUE(NETPipenel::fastFailActive()) << c.seconds;
        advance(std::chrono::seconds(2));
        EXPECT_FALSE(NETPipenel::fastFailActive()) << c.seconds;
        EXPECT_TRUE(NETPipenel::currentPrimary()) << "the end of fast fail asks for a primary";
        // The end of the period has just created a primary. Forgetting it here lets the next case
        // start from an empty registry.
        NETPipenel::resetForTests();
    }
    // A network change ends it at once.
    setInt("pipenel_failure_cache_interval", 0);
    NETPipenel::startFastFail();
    NETPipenel::stopFastFail();
    EXPECT_FALSE(NETPipenel::fastFailActive());
    EXPECT_TRUE(NETPipenel::currentPrimary());
}

// The process-wide reset between tests reaches the registry whichever fixture ran: no
// connection, primary, fast-fail period or installed neighbour outlives a test.
TEST_F(PipenelRegistryTest, TheResetBetweenTestsForgetsTheRegistry) {
    // The hooks must be installed for this test to mean anything: without them `unregistered`
    // would stay 0 whatever order the reset used.
    serveList({}, 1);
    setInt("pipenel_failure_cache_interval", 100);
    NETPipenel::startFastFail();
    ASSERT_TRUE(NETPipenel::fastFailActive());
    auto relay = offline(3);
    // Set after startFastFail, because starting the period clears the primary. The reset then has
    // a primary, a connection and a running period to forget all at once.
    NETPipenel::setPrimary(relay);
    ASSERT_EQ(unregistered, 0);
    kestros::resetSingletonsForTests();
    EXPECT_FALSE(NETPipenel::fastFailActive());
    EXPECT_TRUE(NETPipenel::allConnections().empty());
    EXPECT_FALSE(NETPipenel::currentPrimary());
    EXPECT_EQ(relay->state(), kPipenelState_Cancelled);
    EXPECT_FALSE(pipenel_pandrel_hooks().addClient);
    EXPECT_EQ(unregistered, 0) << "the neighbours go before the connections are cancelled";
}

TEST_F(PipenelRegistryTest, FastFailRunsOnTheWallClock) {
    setInt("pipenel_failure_cache_interval", 600);
    NETPipenel::startFastFail();
    EXPECT_TRUE(logs().contains("Setting pipenel failure cache"));
    ASSERT_TRUE(NETPipenel::fastFailActive());
    // Only the wall clock moves (the device slept, or the time was set): the period is over.
    clock().setWall(clock().wallNanoseconds() + int64_t(601) * 1'000'000'000);
    drain();
    EXPECT_FALSE(NETPipenel::fastFailActive());
    EXPECT_TRUE(NETPipenel::currentPrimary());
}

// An error on an established primary has two results: the connection is cancelled, and the failure
// is remembered so that a new primary is not tried at once.
TEST_F(PipenelRegistryTest, ALostPrimaryStartsFastFail) {
    auto& s = server();
    serveList({s.port()}, 1);
    auto primary = NETPipenel::getPrimary();
    primary->addClient(client());
    ASSERT_TRUE(waitFor([&] { return primary->state() == kPipenelState_Up; }));
    primary->connection()->simulateDisconnect(kestros::net::kTcpErrorConnectionReset);
    ASSERT_TRUE(waitFor([&] { return primary->state() == kPipenelState_Cancelled; }));
    EXPECT_TRUE(NETPipenel::fastFailActive());
    EXPECT_TRUE(logs().contains("TCP_CONNECTION_EVENT_DISCONNECTED: [54] Connection reset by peer"));
}

TEST_F(PipenelRegistryTest, AnUncommittedClientOfALostConnectionMovesToThePrimary) {
    auto& s = server();
    serveList({s.port()}, 1);
    // Fast fail is switched off so that a new primary can be made when this one is cancelled.
    // Otherwise there would be no connection for the client to move to.
    setInt("pipenel_failure_cache_interval", -1);
    auto primary = NETPipenel::getPrimary();
    auto fresh = client("fresh"), busy = client("busy");
    busy->committed = true;
    primary->addClient(fresh);
    primary->addClient(busy);
    ASSERT_TRUE(waitFor([&] { return primary->state() == kPipenelState_Up; }));
    // Both outcomes are settled within cancel(): the client that has not committed gets a new
    // connection and is not told of any cancellation, while the committed one is cancelled with
    // the old connection.
    primary->cancel();
    EXPECT_FALSE(fresh->cancelled);
    EXPECT_TRUE(busy->cancelled);
    auto next = NETPipenel::currentPrimary();
    ASSERT_TRUE(next);
    EXPECT_EQ(fresh->pipenelConnection(), next);
    EXPECT_TRUE(logs().contains("migrating from"));
}

TEST_F(PipenelRegistryTest, ADownPrimaryGetsASecondaryThatIsPromotedWhenThePrimaryGoes) {
    auto primary = NETPipenel::getPrimary();
    drain();
    primary->setState(kPipenelState_Down);
    // Asking for the primary while it is Down returns that same connection, and as a side effect
    // starts a secondary beside it. A second request must not start another one.
    EXPECT_EQ(NETPipenel::getPrimary(), primary);
    auto secondary = NETPipenel::secondary();
    ASSERT_TRUE(secondary);
    EXPECT_EQ(NETPipenel::getPrimary(), primary);
    EXPECT_EQ(NETPipenel::secondary(), secondary) << "one secondary at a time";
    // Clearing the primary does not leave the role empty: the secondary moves up and its own slot
    // becomes null.
    NETPipenel::setPrimary(nullptr);
    EXPECT_EQ(NETPipenel::currentPrimary(), secondary);
    EXPECT_EQ(NETPipenel::secondary(), nullptr);
    EXPECT_EQ(primary->state(), kPipenelState_Cancelled) << "an old primary without clients is cancelled";
}

// Lookup goes by identifier first. Null endpoints match the connection with that identifier, equal
// endpoints return the same connection, and different endpoints under a used identifier give null
// instead of a second connection numbered 42.
TEST_F(PipenelRegistryTest, ConnectionsAreMatchedByIdentifierAndEndpoints) {
    auto primary = NETPipenel::getConnectionMatchingEndpoints(endpointsFor({1}), 0);
    EXPECT_EQ(primary, NETPipenel::currentPrimary()) << "identifier 0 is the primary whatever the endpoints";
    auto test = NETPipenel::getConnectionMatchingEndpoints(endpointsFor({1}), 42);
    ASSERT_TRUE(test);
    EXPECT_TRUE(test->isTest());
    EXPECT_EQ(test->identifier(), 42);
    EXPECT_EQ(NETPipenel::getConnectionMatchingEndpoints(endpointsFor({1}), 42), test);
    EXPECT_EQ(NETPipenel::getConnectionMatchingEndpoints(nullptr, 42), test);
    EXPECT_EQ(NETPipenel::getConnectionMatchingEndpoints(endpointsFor({2}), 42), nullptr);
    setBool("pipenel", false);
    EXPECT_EQ(NETPipenel::getConnectionMatchingEndpoints(nullptr, 0), nullptr);
}

TEST_F(PipenelRegistryTest, HelperLookupSleepAndTheDump) {
    auto relay = offline(3);
    auto idle = offline(4);
    auto a = client("a");
    a->cid = 900;
    a->pid = 77;
    relay->addClient(a);
    EXPECT_EQ(NETPipenel::clientForHelperClientID(900, 77), a);
    // Client id and process id must both match; the same client id with another pid finds nothing.
    EXPECT_EQ(NETPipenel::clientForHelperClientID(900, 78), nullptr);

    const std::string dump = NETPipenel::getStateDump();
    // rfind with position 0 can match only at the very start of the text, so this checks that the
    // dump begins with the heading.
    EXPECT_EQ(dump.rfind("-- Pipenel Connections --\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("NETPipenel 3 state: kPipenelState_Down, *** TEST ***\n\tNETPipenelClient 1.1 service: a (0x1)\n"),
              std::string::npos)
        << dump;

    // Leaves two connections for sleep() to tell apart: the one with an open channel is kept and
    // logged, the one without clients is cancelled.
    idle->setState(kPipenelState_Allocated);
    NETPipenel::sleep();
    EXPECT_TRUE(logs().contains("NETPipenel 3 state: kPipenelState_Down, *** TEST *** not suspended, still has 1 channels open"));
    EXPECT_EQ(idle->state(), kPipenelState_Cancelled);
    setBool("pipenel", false);
    EXPECT_EQ(NETPipenel::getStateDump().rfind("-- Pipenel: Disabled --\n", 0), 0u);
}

// A network connection that is never started: enough to stand for an established one.
std::shared_ptr<kestros::net::TcpConnection> unstarted() {
    return kestros::net::TcpConnection::create("127.0.0.1", 9, kestros::dispatch::Queue::main());
}

TEST_F(PipenelRegistryTest, PrimaryAndSecondaryChanges) {
    // A secondary that connects while the primary is Down becomes the primary.
    auto primary = NETPipenel::getPrimary();
    drain();
    primary->setState(kPipenelState_Down);
    // Called only for its side effect: with the primary Down, this request is what creates the
    // secondary read on the next line.
    NETPipenel::getPrimary();
    auto secondary = NETPipenel::secondary();
    ASSERT_TRUE(secondary);
    secondary->handleConnectComplete(unstarted());
    EXPECT_EQ(NETPipenel::currentPrimary(), secondary);
    EXPECT_EQ(NETPipenel::secondary(), nullptr);
    EXPECT_EQ(primary->state(), kPipenelState_Cancelled) << "the old primary had no clients";

    // An Up connection made primary cancels the secondary under construction.
    auto spare = NETPipenel::create();
    NETPipenel::setSecondary(spare);
    auto up = NETPipenel::create();
    // The state has to be Up before setPrimary is called, since it is the promotion of an already
    // connected primary that makes the spare secondary pointless.
    up->setState(kPipenelState_Up);
    NETPipenel::setPrimary(up);
    EXPECT_EQ(spare->state(), kPipenelState_Cancelled);
    EXPECT_EQ(NETPipenel::secondary(), nullptr);
}

TEST_F(PipenelRegistryTest, AddingLogsCreatingOrReusingAndTheLastClientGoesAtOnceBeforeSleep) {
    auto relay = offline(8);
    auto a = client("a"), b = client("b");
    relay->addClient(a);
    EXPECT_TRUE(logs().contains("creating pipenel connection 8"));
    relay->addClient(b);
    EXPECT_TRUE(logs().contains("reusing pipenel connection 8"));
    relay->removeClient(a);
    // Set only after both clients are in, as addClient refuses while the flag is set. Removing the
    // last client then cancels the connection directly, with no 30-second wait.
    NETPowerManager::sharedPowerManager()->updateWillSleep(true, 0);
    relay->removeClient(b);
    EXPECT_EQ(relay->state(), kPipenelState_Cancelled) << "no idle time when the system is about to sleep";
}

TEST_F(PipenelRegistryTest, TheDumpNamesEachRoleAndActivity) {
    auto primary = offline();
    NETPipenel::setPrimary(primary);
    auto a = client("a");
    primary->addClient(a);
    primary->handleConnectComplete(unstarted());  // reading from here on
    // Leaves the client's write unfinished, so the connection is still busy delivering the record
    // when the dump is taken. handleClientWriteComplete below ends the write by hand, and the role
    // line changes from Writing to Reading.
    a->completeWrites = false;
    // The header must fit this client's channel and generation, or the record would not be for it;
    // its length of 2 matches the two payload bytes passed along with it.
    CCP h = ccp_data_header(a->channel, a->generation, 1, 2, false);
    std::vector<uint8_t> bytes(kCCPHeaderSize);
    ccp_encode(h, bytes.data());
    Data payload = dataOf({1, 2});
    primary->handleCCPHeader(dataOf(bytes), &payload);
    setInt("pipenel_failure_cache_interval", 100);
    NETPipenel::startFastFail();
    NETPipenel::setPrimary(primary);  // fast fail cleared the primary; put it back for the dump
    auto spare = offline(6);
    NETPipenel::setSecondary(spare);

    const std::string dump = NETPipenel::getStateDump();
    EXPECT_NE(dump.find("\tFast Fail\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(primary->description() + ", Primary, Writing\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(spare->description() + ", Seconday\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\tWriting To: NETPipenelClient"), std::string::npos) << dump;
    EXPECT_NE(dump.find("tcp_connection 127.0.0.1:9"), std::string::npos) << "the network connection's line: " << dump;
    primary->handleClientWriteComplete(a.get());
    EXPECT_NE(NETPipenel::getStateDump().find(primary->description() + ", Primary, Reading\n"), std::string::npos)
        << NETPipenel::getStateDump();
}

TEST_F(PipenelRegistryTest, EndpointsEventsAndClosing) {
    // The port defaults to 443; the "ipv4" address comes first, the "ipv6" one when it is alone.
    auto endpoints = qpc_array_create();
    auto e = qpc_dictionary_create();
    qpc_dictionary_set_value(e, "ipv4", qpc_string_create("127.0.0.1"));
    qpc_dictionary_set_value(e, "ipv6", qpc_string_create("::1"));
    qpc_array_append_value(endpoints, e);
    auto relay = NETPipenel::createWithEndpoints(endpoints, 12);
    relay->startPipenelConnectionToEndpoint(0);
    ASSERT_EQ(relay->attemptCount(), 1u);
    EXPECT_EQ(relay->attempts()[0]->port(), 443);
    EXPECT_EQ(relay->attempts()[0]->address(), "127.0.0.1");
    auto only6 = qpc_dictionary_create();
    qpc_dictionary_set_value(only6, "ipv6", qpc_string_create("::1"));
    // Appended after the connection was created, yet endpoint index 1 can be used below: the
    // connection works on this same array and not on a copy taken at creation.
    qpc_array_append_value(endpoints, only6);
    relay->startPipenelConnectionToEndpoint(1);
    ASSERT_EQ(relay->attemptCount(), 2u);
    EXPECT_EQ(relay->attempts()[1]->address(), "::1") << "without an ipv4 the ipv6 address is the first";
    relay->cancel();

    // An event the relay does not know, from its established connection; with no client the
    // connection is handled as idle.
    auto idle = offline(13);
    auto c = unstarted();
    idle->handleConnectComplete(c);
    idle->handleConnection(c, 42, nullptr);
    EXPECT_TRUE(logs().contains("Unknown event: 42"));
    // One second past the 30-second idle time. This connection is not the primary, so it ends in
    // Cancelled where a primary would be Suspended.
    advance(std::chrono::seconds(31));
    EXPECT_EQ(idle->state(), kPipenelState_Cancelled) << "an empty table at connect starts the idle time";

    // A graceful close is shown in the description until the cancel runs.
    auto closing = offline(14);
    // close() only marks the connection and leaves the cancel to the queue, so the description
    // must be read before drain().
    closing->close();
    EXPECT_NE(closing->description().find(", closing"), std::string::npos) << closing->description();
    drain();
    EXPECT_EQ(closing->state(), kPipenelState_Cancelled);
}

TEST_F(PipenelRegistryTest, WritesShowToTheTapsAndTheirFailuresCancelTheConnection) {
    // Lets the detailed per-record lines through, which are checked after the loop.
    trelvo_log_set_level(TRELVO_LOG_DEBUG, true);
    auto tap = std::make_shared<RecordingTap>();
    NETPipenel::addTap(tap);
    struct Case {
        bool close;  // the close record instead of a data record
        const char* line;
    } cases[] = {
        {false, "write record failed: [89]"},
        {true, "failed to send close command for NETPipenelClient 1.1 service: a (0x1): [89] Operation canceled"},
    };
    for (const auto& c : cases) {
        // The bool adds 0 or 1, so the two cases use connections 20 and 21.
        auto relay = offline(20 + c.close);
        auto a = client("a");
        relay->addClient(a);
        auto connection = unstarted();
        relay->handleConnectComplete(connection);
        // Forgets what the tap saw while the client was added and the connection came up, so "out
        // client" below can only come from the record under test.
        tap->calls.clear();
        Data payload = dataOf({1, 2, 3});
        if (c.close)
            relay->removeClient(a);
        else
            ASSERT_TRUE(relay->handleClient(*a, &payload, false));
        EXPECT_NE(std::find(tap->calls.begin(), tap->calls.end(), "out client"), tap->calls.end())
            << "a client's record shows with its client";
        connection->cancel();  // fails the outstanding write
        drain();
        EXPECT_TRUE(logs().contains(c.line)) << c.line;
        EXPECT_EQ(relay->state(), kPipenelState_Cancelled);
    }
    // A data record is a 16-byte header plus the 3 payload bytes, hence 19. The close record is a
    // header alone, hence 16.
    EXPECT_TRUE(logs().contains("1.1->pipenel: command=0 (ccp_data), error=89, len=19"));
    EXPECT_TRUE(logs().contains("meshold->pipenel close channel: 1.1 error=89, len=16"));

    // The ping goes without a client; a header that cannot be had sends nothing.
    auto relay = offline(30);
    relay->handleConnectComplete(unstarted());
    tap->calls.clear();
    EXPECT_TRUE(relay->sendPing([](int) {}));
    EXPECT_EQ(tap->calls, std::vector<std::string>{"out none"});
    // Armed again before each call that should fail, because it affects one header allocation
    // only. Both senders must then log the failure and return without showing the taps a record.
    NETPipenel::failNextHeaderAllocationForTests();
    EXPECT_FALSE(relay->sendPing([](int) {}));
    EXPECT_TRUE(logs().contains("Failed to allocate pingHeader"));
    auto b = client("b");
    relay->addClient(b);
    tap->calls.clear();
    NETPipenel::failNextHeaderAllocationForTests();
    relay->sendChannelClose(*b);
    EXPECT_TRUE(logs().contains("couldn't allocate header to send channel close"));
    EXPECT_TRUE(tap->calls.empty());
    NETPipenel::removeTap(tap);
}

TEST_F(PipenelRegistryTest, ThePrimarysConnectionEvents) {
    // Not viable: the primary goes Down and stays, and its clients are told.
    auto primary = NETPipenel::create();
    NETPipenel::setPrimary(primary);
    auto a = client("a");
    primary->addClient(a);
    auto c = unstarted();
    primary->handleConnectComplete(c);
    ASSERT_EQ(primary->state(), kPipenelState_Up);
    // Delivers the notices caused by connecting before the record is cleared. The "status" found
    // later must therefore come from the loss of viability.
    drain();
    a->calls.clear();
    primary->handleConnection(c, kestros::net::kTcpConnectionEventViabilityChanged, nullptr);
    drain();
    EXPECT_EQ(primary->state(), kPipenelState_Down);
    EXPECT_TRUE(a->has("status"));

    // A disconnect in Down starts no fast fail; a client that cannot move (the system is about
    // to sleep) is cancelled with the connection.
    NETPowerManager::sharedPowerManager()->updateWillSleep(true, 0);
    primary->handleConnection(c, kestros::net::kTcpConnectionEventDisconnected, nullptr);
    EXPECT_EQ(primary->state(), kPipenelState_Cancelled);
    EXPECT_FALSE(NETPipenel::fastFailActive());
    EXPECT_TRUE(a->cancelled);
}

TEST_F(PipenelRegistryTest, AResumedPrimaryPingsAndAFailedResumptionMayStartFastFail) {
    auto& s = server();
    serveList({s.port()}, 1);
    setBool("pipenel_do_health_check", true);
    setBool("pipenel_cache_resume_fail", true);
    setBool("pipenel_fastjoin", false);
    auto primary = NETPipenel::getPrimary();
    primary->addClient(client("a"));
    ASSERT_TRUE(waitFor([&] { return primary->state() == kPipenelState_Up; }));
    EXPECT_FALSE(primary->connection()->fastJoinRequested()) << "fast join is off";
    ASSERT_TRUE(waitFor([&] { return s.pingsAnswered() >= 1; }));
    // The first connect was already checked with a ping, so the count is kept as a baseline; only
    // a higher number shows that the resumption sent one of its own.
    const int pings = s.pingsAnswered();
    primary->removeClient(primary->clients().front());
    // Called directly instead of letting 30 idle seconds pass. The client had to be removed first
    // so that the connection is free to suspend, and adding the next one starts the resumption.
    primary->suspendOrCancel();
    ASSERT_EQ(primary->state(), kPipenelState_Suspended);
    primary->addClient(client("b"));
    EXPECT_EQ(primary->state(), kPipenelState_Resuming);
    EXPECT_TRUE(waitFor([&] { return s.pingsAnswered() > pings; })) << "the resumption is checked with a ping";
    primary->connection()->simulateDisconnect(kestros::net::kTcpErrorTimedOut);
    ASSERT_TRUE(waitFor([&] { return primary->state() == kPipenelState_Cancelled; }));
    EXPECT_TRUE(NETPipenel::fastFailActive());
}

TEST_F(PipenelRegistryTest, EndpointListReplies) {
    NETPandrel* const fetcher = reinterpret_cast<NETPandrel*>(1);  // the hooks below never use it
    serveList({1}, 5);  // a loopback port where nothing listens
    auto relay = NETPipenel::create();
    relay->didReceivePandrel(fetcher);
    EXPECT_EQ(relay->serialNumber(), 5u);
    EXPECT_EQ(relay->state(), kPipenelState_Connecting) << "the new list's first endpoint is tried";

    qpc_dictionary_set_value(list, "serial", qpc_string_create("9"));
    // Not yet connected, so a new serial is simply taken over. Once the connection is established,
    // the same kind of change from 9 to 10 makes it close instead.
    relay->didReceivePandrel(fetcher);
    EXPECT_EQ(relay->serialNumber(), 9u) << "a numeric text serial counts";

    relay->handleConnectComplete(unstarted());
    relay->didReceivePandrel(fetcher);
    EXPECT_FALSE(relay->closing()) << "the same serial changes nothing";
    qpc_dictionary_set_value(list, "serial", qpc_int64_create(10));
    relay->didReceivePandrel(fetcher);
    EXPECT_TRUE(relay->closing());
    EXPECT_TRUE(logs().contains("closing - serial number is no longer current"));
}

TEST_F(PipenelRegistryTest, TheMetricsRecordCountsTheConnectionsLife) {
    std::optional<kestros::plist::Value> record;
    pipenel_set_metrics_reporter([&](uint32_t, const std::string&, const kestros::plist::Value& fields) {
        record = fields;
        return true;
    });
    auto relay = offline(40);
    relay->addClient(client("a"));
    // Time spent before the connection is up. It is not part of connectionDuration, which counts
    // the 90 seconds after handleConnectComplete.
    advance(std::chrono::milliseconds(250));
    relay->handleConnectComplete(unstarted());
    Data payload = dataOf({1, 2, 3});
    relay->handleClient(*relay->clients().front(), &payload, false);
    advance(std::chrono::seconds(90));
    // The record is reported when the connection is cancelled, so the counters can be checked only
    // after this.
    relay->cancel();
    // The reporter refers to the local `record`, so it must be taken out before the test returns.
    pipenel_set_metrics_reporter(nullptr);
    ASSERT_TRUE(record);
    struct Case {
        const char* key;
        int64_t value;
    } cases[] = {{"clientsAdded", 1}, {"tcpSuccesses", 1}, {"mptcpSuccesses", 0}, {"bytesSent", 19},
                 {"bytesReceived", 0}, {"connectionDuration", 90}, {"connectionFailures", 0}, {"suspensions", 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(record->get(c.key)) << c.key;
        EXPECT_EQ(record->get(c.key)->asInt64(), c.value) << c.key;
    }
    ASSERT_TRUE(record->get("readyTimes"));
    EXPECT_EQ(record->get("readyTimes")->size(), 1u);
}

TEST_F(PipenelRegistryTest, AReadErrorIsLoggedWithTheStackUnlessTheSocketIsNotConnected) {
    struct Case {
        int error;
        const char* line;  // none: no error line
    } cases[] = {
        {kestros::net::kTcpErrorConnectionReset, "read failed: [54] Connection reset by peer, dumping backtrace:"},
        {kestros::net::kTcpErrorNotConnected, nullptr},
    };
    for (const auto& c : cases) {
        // Both cases share one log. Without this the "read failed" line of the first case would
        // make the second, which expects none, fail.
        logs().clear();
        auto relay = offline(50 + c.error);
        relay->addClient(client("a"));
        auto connection = unstarted();  // the relay's event handler is not on it: only the read hears
        relay->handleConnectComplete(connection);
        // The disconnect reaches the relay only through a pending read, so one must be outstanding
        // before the error is simulated.
        ASSERT_TRUE(relay->readOutsanding());
        connection->simulateDisconnect(c.error);
        drain();
        EXPECT_EQ(relay->state(), kPipenelState_Cancelled) << c.error;
        if (c.line)
            EXPECT_TRUE(logs().contains(c.line)) << c.line;
        else
            EXPECT_FALSE(logs().contains("read failed")) << c.error;
    }
}

}  // namespace
