// The client manager of a service: who is the current client of a call, in process or remote,
// with and without a queue; broadcasts by capability; clients whose connection ends; and the
// capabilities service's in-process route through the manager's proxy.

#include <gtest/gtest.h>

#include "Fixture.h"
#include "kestros/dwx/DWXCallCapabilitiesInProcess.h"
#include "ringwardd/DWXRingwardDaemon/RWDClientManager.h"

namespace {

using rwdtest::Value;

struct Probe {
    virtual ~Probe() = default;
    virtual void note(std::string tag) = 0;
};
// Both ends of a connection use this one description, so the message "note:" is encoded and
// decoded alike. It is built on first use and then shared.
std::shared_ptr<const kestros::qpc::Interface<Probe>> probeInterface() {
    static const auto i = kestros::qpc::makeInterface<Probe>("RWDTestProbe", kestros::qpc::method<&Probe::note>("note:"));
    return i;
}

constexpr const char* kService = "com.quillon.test.clientmanager";

// What each call saw: its tag, the current client's kind and process, and whether it ran on the queue.
struct Seen {
    std::string tag;
    bool remote;
    std::string program;
    bool onQueue;
};

// The service under test: it is the object whose methods clients call and also the listener's
// delegate. Each call records who the manager says is calling at that moment, which is what the
// tests compare.
struct Server : Probe, kestros::qpc::ListenerDelegate, std::enable_shared_from_this<Server> {
    std::shared_ptr<RWDClientManager> manager;
    kestros::dispatch::QueuePtr queue;
    std::vector<Seen> seen;
    // Called from inside a remote call (to make an in-process call there).
    std::function<void()> inside;
    void note(std::string tag) override {
        auto c = manager->currentClient();
        seen.push_back({tag, c && c->isRemote(), c ? c->processName() : std::string("(none)"), queue && queue->isCurrent()});
        // The exchange empties the hook before running it, so it runs once, and a remote call
        // arriving later does not repeat it.
        if (inside && tag.rfind("remote", 0) == 0) std::exchange(inside, nullptr)();
    }
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& c) override {
        return manager->acceptConnection(c);
    }
};

class ClientManagerTest : public rwdtest::ServiceTest {
protected:
    // Configures the manager fully before the listener resumes, so the first connection already
    // finds its interfaces, exported object, queue and default client. Without a queue the
    // server's pointer stays null, and that null is passed on to setQueue.
    void start(bool withQueue) {
        server = std::make_shared<Server>();
        if (withQueue) server->queue = kestros::dispatch::Queue::createSerial("com.quillon.dialwick.ringwardd.testservice");
        manager = RWDClientManager::create();
        manager->setRemoteObjectInterface(probeInterface());
        manager->setExportedInterface(probeInterface());
        manager->setExportedObject<Probe>(server);
        manager->setQueue(server->queue);
        manager->setDefaultClientObject(inProcessObject);
        server->manager = manager;
        listener = kestros::qpc::ObjectListener::forService(kService);
        // The listener gets only a weak reference, so the fixture's server member is what keeps
        // the delegate alive.
        listener->setDelegate(std::weak_ptr<kestros::qpc::ListenerDelegate>(server));
        listener->resume();
    }
    kestros::qpc::ObjectConnection::Ptr connectAs(const char* program, const std::vector<std::string>& capabilities) {
        // The identity applies to the next client, so it has to be set before the connection is
        // made; each connection thus gets its own program name and capabilities.
        kestros::qpc::testing::setNextClientIdentity(rwdtest::identityWith(capabilities, program));
        auto c = kestros::qpc::ObjectConnection::toService(kService);
        c->setRemoteObjectInterface(probeInterface());
        c->setExportedInterface(probeInterface());
        c->resume();
        connections.push_back(c);
        return c;
    }
    static void send(const kestros::qpc::ObjectConnection::Ptr& c, const char* tag) {
        c->remoteObjectProxy<Probe>().call<&Probe::note>(std::string(tag));
    }
    void inProcess(const char* tag) {
        // The tag is copied into the block, because with a queue the block runs after this
        // function has returned.
        std::string t = tag;
        manager->exportedObjectProxy()->forward<Probe>([t](Probe& p) { p.note(t); });
    }
    // Goes from the outside in: connections, then the listener, then a drain so that their endings
    // are handled while the manager still exists, and only then the manager itself.
    void TearDown() override {
        for (auto& c : connections) c->invalidate();
        connections.clear();
        if (listener) listener->invalidate();
        listener.reset();
        drain();
        if (manager) manager->invalidate();
        manager.reset();
        // The server holds the manager and the manager was handed the server; dropping this
        // reference keeps the two from holding on to each other.
        if (server) server->manager.reset();
        server.reset();
        drain();
        DWXCallCapabilities::resetForTests();
        ServiceTest::TearDown();
    }

    std::shared_ptr<int> inProcessObject = std::make_shared<int>(7);
    std::shared_ptr<Server> server;
    std::shared_ptr<RWDClientManager> manager;
    kestros::qpc::ObjectListener::Ptr listener;
    std::vector<kestros::qpc::ObjectConnection::Ptr> connections;
};

TEST_F(ClientManagerTest, InProcessCallRunsLaterOnTheServiceQueueAsTheDefaultClient) {
    start(true);
    auto a = connectAs("clienta", {});
    auto b = connectAs("clientb", {});
    send(a, "remote-a");
    send(b, "remote-b");
    drain();
    // The in-process call is queued like a remote one. The count stays at 2 until the drain, and
    // the entry then shows the default client, not clientb, which called last.
    inProcess("local");
    EXPECT_EQ(server->seen.size(), 2u) << "nothing runs on the caller's stack";
    drain();
    ASSERT_EQ(server->seen.size(), 3u);
    EXPECT_EQ(server->seen[0].program, "clienta");
    EXPECT_TRUE(server->seen[0].remote);
    EXPECT_EQ(server->seen[1].program, "clientb");
    EXPECT_FALSE(server->seen[2].remote);
    EXPECT_EQ(server->seen[2].tag, "local");
    for (const auto& s : server->seen) EXPECT_TRUE(s.onQueue) << s.tag;
    EXPECT_TRUE(manager->exportedObjectProxy()->respondsTo<Probe>());
    // The proxy answers for the type of the exported object only: Server is a Probe but not a
    // capabilities server.
    EXPECT_FALSE(manager->exportedObjectProxy()->respondsTo<DWXCallCapabilitiesQPCServer>());
}

// Without a queue everything runs at once; an in-process call made while a remote call runs is
// still the default client's.
TEST_F(ClientManagerTest, WithoutAQueueAnInProcessCallInsideARemoteOneRunsAtOnceAsTheDefaultClient) {
    start(false);
    auto a = connectAs("clienta", {});
    // Runs inside remote-a's note, after its entry was recorded, so the nested call makes the
    // second entry at once. When it returns, the manager must have put clienta back as the current
    // client.
    server->inside = [this] {
        inProcess("nested");
        EXPECT_EQ(server->seen.size(), 2u) << "ran synchronously";
        EXPECT_EQ(manager->currentClient()->processName(), "clienta") << "the remote caller is current again";
    };
    send(a, "remote-a");
    drain();
    ASSERT_EQ(server->seen.size(), 2u);
    EXPECT_TRUE(server->seen[0].remote);
    EXPECT_EQ(server->seen[1].tag, "nested");
    EXPECT_FALSE(server->seen[1].remote);
    // With no call running, currentClient() is the default client and not null.
    EXPECT_EQ(manager->currentClient(), manager->defaultClient()) << "outside any call";
}

TEST_F(ClientManagerTest, BroadcastsReachTheClientsHoldingTheCapabilityAndNeverAnEndedOne) {
    start(true);
    auto holder = connectAs("holder", {DWXCapabilityAccessCalls});
    auto other = connectAs("other", {DWXCapabilityModifyCalls});
    send(holder, "remote-h");
    send(other, "remote-o");
    drain();
    // Two remote clients and the default client, which is counted like any other.
    ASSERT_EQ(manager->clients().size(), 3u);
    // Collects the names a broadcast reaches. The drain is needed because the block runs on the
    // service's queue, and the sort keeps the comparison independent of the order of clients.
    auto reached = [&](std::optional<std::string> capability) {
        std::vector<std::string> names;
        manager->filterClientsEntitledForCapabilityAndPerformBlock(
            capability, [&](const RWDClientPtr& c) { names.push_back(c->isRemote() ? c->processName() : "default"); });
        drain();
        std::sort(names.begin(), names.end());
        return names;
    };
    // The default client is reached without being granted anything by the test, while the client
    // holding only the modify capability is left out.
    EXPECT_EQ(reached(std::string(DWXCapabilityAccessCalls)), (std::vector<std::string>{"default", "holder"}));
    EXPECT_EQ(reached(std::nullopt), (std::vector<std::string>{"default", "holder", "other"}));

    // The set is taken when the broadcast is asked for.
    std::vector<std::string> late;
    // A null predicate selects every client. The holder's connection ends before the drain, yet
    // three names arrive, because it was still a client when the broadcast was requested. The next
    // broadcast no longer includes it.
    manager->filterClientsUsingPredicateAndPerformBlock(nullptr, [&](const RWDClientPtr& c) {
        late.push_back(c->isRemote() ? c->processName() : "default");
    });
    holder->invalidate();
    drain();
    EXPECT_EQ(late.size(), 3u);
    EXPECT_EQ(reached(std::nullopt), (std::vector<std::string>{"default", "other"}));
    EXPECT_EQ(manager->clients().size(), 2u);
}

// The platform capabilities class in this process: its calls reach the service through the
// manager's proxy as the default client (every capability), and the service's pushes reach its
// client object.
TEST_F(ClientManagerTest, CapabilitiesServiceServesThePlatformClassInProcess) {
    // Brings up the service before the platform class makes its first call to it.
    auto capabilities = RWDCallCapabilities::sharedInstance();
    drain();
    bool relayOn = false;
    // The answer comes back through a block that writes to relayOn by reference, so the drain has
    // to finish before the value is used.
    ASSERT_TRUE(DWXCallCapabilities::callCapabilitiesState([&](DWXCallCapabilitiesState s) { relayOn = s.relayCallingEnabled; }));
    drain();
    EXPECT_TRUE(logs().contains("DWXCallCapabilitiesQPCServer - callCapabilitiesState request from "));
    logs().clear();
    // Asks for the opposite of the current value, so the request is a real change whatever the
    // starting state; the logged argument is 0 or 1 accordingly.
    ASSERT_TRUE(DWXCallCapabilities::setRelayCallingEnabled(!relayOn));
    drain();
    EXPECT_FALSE(logs().contains("lacks capability")) << "the in-process client holds every capability";
    EXPECT_TRUE(logs().contains(std::string("DWXCallCapabilitiesQPCServer - setRelayCallingEnabled: ") + (relayOn ? "0" : "1")));
    // Stays empty until the service has pushed a state, so it is asserted before being read and
    // compared with the service's own state.
    auto pushed = DWXCallCapabilities::lastPushedState();
    ASSERT_TRUE(pushed) << "the service's publication reaches the in-process client";
    EXPECT_EQ(pushed->relayCallingEnabled, capabilities->state().relayCallingEnabled);
}

}  // namespace
