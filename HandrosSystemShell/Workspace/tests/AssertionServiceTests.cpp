#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "HandrosSystemShell/Workspace/WLXApplicationLaunchSuppressionServer.h"
#include "HandrosSystemShell/Workspace/WLXUIActivationAssertionsServer.h"
#include "WorkspaceTestSupport.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/ProcessHarness.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/scene/ProcessManager.h"

namespace {

using kestros::plist::Value;
namespace qpc = kestros::qpc;

class AssertionServiceTest : public WorkspaceTest {
protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
    }
    void connectAs(int pid, Value entitlements) {
        qpc::PeerIdentity id = qpc::testing::selfIdentity();
        id.pid = pid;
        id.entitlements = entitlements;
        qpc::testing::setNextClientIdentity(id);
    }
    // A client of the activating-UI assertion service, as the process pid with these entitlements.
    qpc::qpc_connection_t activatingUIClient(int pid, Value entitlements) {
        connectAs(pid, std::move(entitlements));
        auto c = qpc::qpc_connection_create(WLXSActivatingUIAssertionMachServiceName, nullptr);
        qpc::qpc_connection_set_event_handler(c, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(c);
        return c;
    }
};

TEST_F(AssertionServiceTest, SuppressionClientHoldsItsSuppressionUntilItLeaves) {
    installApp("com.example.a");
    startShell(true);
    auto server = WLXApplicationLaunchSuppressionServer::sharedInstance();
    connectAs(500, Value::dictionary({{WLXSApplicationLaunchSuppressionEntitlement, Value(true)}}));
    auto client = qpc::ObjectConnection::toService(WLXSApplicationLaunchSuppressionMachServiceName);
    client->setRemoteObjectInterface(WLXSApplicationLaunchSuppressionInterface());
    client->resume();
    auto proxy = client->remoteObjectProxy<WLXSApplicationLaunchSuppressionServiceInterface>();
    proxy.call<&WLXSApplicationLaunchSuppressionServiceInterface::activateAssertionWithIdentifier>(std::string("X"));
    proxy.call<&WLXSApplicationLaunchSuppressionServiceInterface::activateAssertionWithIdentifier>(std::string("X"));
    drain();
    EXPECT_TRUE(workspace->hasApplicationLaunchSupressionAssertion())
        << "naming the same identifier again keeps the suppression";
    EXPECT_EQ(activate(app("com.example.a")), 7);
    client->invalidate();
    client.reset();
    drain();
    EXPECT_FALSE(workspace->hasApplicationLaunchSupressionAssertion());
    EXPECT_EQ(activate(app("com.example.a")), 0);
}

TEST_F(AssertionServiceTest, SuppressionServiceRefusesClientsWithoutANumberEntitlement) {
    startShell(true);
    auto server = WLXApplicationLaunchSuppressionServer::sharedInstance();
    connectAs(501, Value::dictionary({{WLXSApplicationLaunchSuppressionEntitlement, Value("true")}}));
    auto client = qpc::ObjectConnection::toService(WLXSApplicationLaunchSuppressionMachServiceName);
    client->setRemoteObjectInterface(WLXSApplicationLaunchSuppressionInterface());
    client->resume();
    client->remoteObjectProxy<WLXSApplicationLaunchSuppressionServiceInterface>()
        .call<&WLXSApplicationLaunchSuppressionServiceInterface::activateAssertionWithIdentifier>(std::string("Y"));
    drain();
    EXPECT_FALSE(workspace->hasApplicationLaunchSupressionAssertion());
    EXPECT_EQ(server->clientCount(), 0u);
    EXPECT_TRUE(logs().contains("No entitlement com.quillon.whirlex.launchsuppression"));
}

struct Provider : WLXSActivatingUIAssertionProvider {
    std::vector<std::string> events;
    bool grant = true;
    bool takeActivatingUIAssertion(const std::string& b, const std::string& u) override {
        events.push_back("take " + b + " " + u);
        return grant;
    }
    void releaseActivatingUIAssertionForUUID(const std::string& u) override { events.push_back("release " + u); }
};

qpc::qpc_object_t message(int64_t type, const char* uuid, const char* bundle = nullptr) {
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_int64(m, kWLXActivatingUIAssertionMessageTypeKey, type);
    qpc::qpc_dictionary_set_string(m, kWLXSActivatingUIAssertionUUIDKey, uuid);
    if (bundle) qpc::qpc_dictionary_set_string(m, kWLXSActivatingUIAssertionBundleIDKey, bundle);
    return m;
}

TEST_F(AssertionServiceTest, ActivatingUIReleasesCountOnlyFromTheOwnerAndDepartureReleasesTheRest) {
    auto provider = std::make_shared<Provider>();
    auto server = WLXUIActivationAssertionsServer::create(provider);
    auto entitled = Value::dictionary({{kWLXSActivatingUIAssertionEntitlement, Value(true)}});
    auto owner = activatingUIClient(600, entitled);
    auto other = activatingUIClient(601, entitled);

    bool granted = false;
    qpc::qpc_connection_send_message_with_reply(owner, message(0, "aa-1", "com.example.a"), nullptr, [&](qpc::qpc_object_t r) {
        granted = qpc::qpc_dictionary_get_bool(r, kWLXSActivatingUIAssertionBoolResultKey);
    });
    qpc::qpc_connection_send_message(owner, message(0, "bb-2", "com.example.b"));
    drain();
    EXPECT_TRUE(granted);
    qpc::qpc_connection_send_message(other, message(1, "aa-1"));  // not the other client's
    drain();
    EXPECT_EQ(server->assertionCount(), 2u);
    qpc::qpc_connection_send_message(owner, message(1, "aa-1"));
    drain();
    EXPECT_EQ(server->assertionCount(), 1u);
    qpc::qpc_connection_cancel(owner);
    drain();
    EXPECT_EQ(server->assertionCount(), 0u);
    EXPECT_EQ(provider->events, (std::vector<std::string>{"take com.example.a AA-1", "take com.example.b BB-2",
                                                          "release AA-1", "release BB-2"}));
    qpc::qpc_connection_cancel(other);
    drain();
}

TEST_F(AssertionServiceTest, ActivatingUIReleaseOfAUUIDTakenTwiceEndsBothEntriesAtOnce) {
    auto provider = std::make_shared<Provider>();
    auto server = WLXUIActivationAssertionsServer::create(provider);
    auto c = activatingUIClient(603, Value::dictionary({{kWLXSActivatingUIAssertionEntitlement, Value(true)}}));
    qpc::qpc_connection_send_message(c, message(0, "dd-4", "com.example.d"));
    qpc::qpc_connection_send_message(c, message(0, "dd-4", "com.example.d"));
    drain();
    EXPECT_EQ(server->assertionCount(), 2u);
    qpc::qpc_connection_send_message(c, message(1, "dd-4"));
    qpc::qpc_connection_send_message(c, message(2, "dd-4", "com.example.d"));  // no such type: dropped
    drain();
    EXPECT_EQ(server->assertionCount(), 0u);
    EXPECT_EQ(provider->events,
              (std::vector<std::string>{"take com.example.d DD-4", "take com.example.d DD-4", "release DD-4"}));
    qpc::qpc_connection_cancel(c);
    drain();
    EXPECT_EQ(provider->events.size(), 3u) << "nothing is left to release when the client goes";
}

TEST_F(AssertionServiceTest, SuppressionServiceAcceptsOnlyATrueNumberOrBoolean) {
    installApp("com.example.a");
    startShell(true);
    auto server = WLXApplicationLaunchSuppressionServer::sharedInstance();
    struct Case {
        const char* name;
        std::optional<Value> entitlement;
        bool served;
    };
    Case cases[] = {
        {"true", Value(true), true},       {"one", Value(int64_t(1)), true},    {"false", Value(false), false},
        {"zero", Value(int64_t(0)), false}, {"string", Value("1"), false},      {"missing", std::nullopt, false},
    };
    int pid = 520;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        connectAs(pid++, c.entitlement ? Value::dictionary({{WLXSApplicationLaunchSuppressionEntitlement, *c.entitlement}})
                                       : Value::dictionary({}));
        auto client = qpc::ObjectConnection::toService(WLXSApplicationLaunchSuppressionMachServiceName);
        client->setRemoteObjectInterface(WLXSApplicationLaunchSuppressionInterface());
        client->resume();
        client->remoteObjectProxy<WLXSApplicationLaunchSuppressionServiceInterface>()
            .call<&WLXSApplicationLaunchSuppressionServiceInterface::activateAssertionWithIdentifier>(std::string(c.name));
        drain();
        EXPECT_EQ(workspace->hasApplicationLaunchSupressionAssertion(), c.served);
        EXPECT_EQ(server->clientCount(), c.served ? 1u : 0u);
        client->invalidate();
        client.reset();
        drain();
        EXPECT_FALSE(workspace->hasApplicationLaunchSupressionAssertion());
    }
}

TEST_F(AssertionServiceTest, ActivatingUITakesThatAreNotGrantedAreAnsweredFalseAndRememberNothing) {
    struct Case {
        const char* name;
        bool providerGrants, providerGone;
    };
    Case cases[] = {{"provider refuses", false, false}, {"provider gone", true, true}};
    int pid = 610;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = std::make_shared<Provider>();
        provider->grant = c.providerGrants;
        auto server = WLXUIActivationAssertionsServer::create(provider);
        if (c.providerGone) provider.reset();
        auto conn = activatingUIClient(pid++, Value::dictionary({{kWLXSActivatingUIAssertionEntitlement, Value(true)}}));
        std::optional<bool> answer;
        qpc::qpc_connection_send_message_with_reply(conn, message(0, "ee-5", "com.example.e"), nullptr, [&](qpc::qpc_object_t r) {
            answer = qpc::qpc_dictionary_get_bool(r, kWLXSActivatingUIAssertionBoolResultKey);
        });
        drain();
        ASSERT_TRUE(answer.has_value()) << "a take is always answered";
        EXPECT_FALSE(*answer);
        EXPECT_EQ(server->assertionCount(), 0u);
        qpc::qpc_connection_cancel(conn);
        drain();
        if (provider) {
            EXPECT_EQ(provider->events, (std::vector<std::string>{"take com.example.e EE-5"}));
        }
    }
}

TEST_F(AssertionServiceTest, ActivatingUIClientThatGoesReleasesEachOfItsUUIDsInOrder) {
    auto provider = std::make_shared<Provider>();
    auto server = WLXUIActivationAssertionsServer::create(provider);
    auto conn = activatingUIClient(620, Value::dictionary({{kWLXSActivatingUIAssertionEntitlement, Value(true)}}));
    for (const char* u : {"f1", "f2", "f3"}) qpc::qpc_connection_send_message(conn, message(0, u, "com.example.f"));
    drain();
    EXPECT_EQ(server->assertionCount(), 3u);
    provider->events.clear();
    qpc::qpc_connection_cancel(conn);
    drain();
    EXPECT_EQ(server->assertionCount(), 0u);
    EXPECT_EQ(provider->events, (std::vector<std::string>{"release F1", "release F2", "release F3"}));
}

// A client's messages and its departure run on the server's own queue, where its clients are
// listed: two clients leaving at once never change the list from two threads.
TEST_F(AssertionServiceTest, ActivatingUIClientsComeAndGoOnTheServersQueue) {
    auto provider = std::make_shared<Provider>();
    auto server = WLXUIActivationAssertionsServer::create(provider);
    auto conn = activatingUIClient(621, Value::dictionary({{kWLXSActivatingUIAssertionEntitlement, Value(true)}}));
    qpc::qpc_connection_send_message(conn, message(0, "g1", "com.example.g"));
    drain();
    ASSERT_EQ(server->assertionCount(), 1u);
    server->queue()->suspend();
    qpc::qpc_connection_send_message(conn, message(0, "g2", "com.example.g"));
    qpc::qpc_connection_cancel(conn);
    drain();
    EXPECT_EQ(provider->events.size(), 1u) << "the second take and the departure wait for the server's queue";
    EXPECT_EQ(server->assertionCount(), 1u);
    server->queue()->resume();
    drain();
    EXPECT_EQ(server->assertionCount(), 0u);
}

TEST_F(AssertionServiceTest, ActivatingUIRefusesUnentitledClients) {
    auto provider = std::make_shared<Provider>();
    auto server = WLXUIActivationAssertionsServer::create(provider);
    auto c = activatingUIClient(602, Value::dictionary({}));
    qpc::qpc_connection_send_message(c, message(0, "cc-3", "com.example.c"));
    drain();
    EXPECT_TRUE(provider->events.empty());
    EXPECT_EQ(server->assertionCount(), 0u);
    qpc::qpc_connection_cancel(c);
    drain();
}

}  // namespace

namespace {

// Another program, as it would: a real process connects to the service over the device's sockets.
TEST_F(WorkspaceTest, AnotherProgramHoldsLaunchSuppressionUntilItExits) {
    installApp("com.example.front");
    namespace fs = std::filesystem;
    ASSERT_TRUE(kestros::testing::entitle(KESTROS_FAKEAPP_PATH, Value::dictionary({{WLXSApplicationLaunchSuppressionEntitlement, Value(true)}})));
    startShell();
    auto server = WLXApplicationLaunchSuppressionServer::sharedInstance();
    kestros::scene::ExecutionContext ctx;
    ctx.executablePath = KESTROS_FAKEAPP_PATH;
    ctx.arguments = {"--qpc-call", WLXSApplicationLaunchSuppressionMachServiceName, "activateAssertionWithIdentifier:", "OTHER"};
    auto client = kestros::scene::ProcessManager::sharedInstance().createApplicationProcess("com.example.client", ctx);
    ASSERT_TRUE(client);
    // The other process runs on its own; wait for its call, bounded.
    auto waitFor = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return workspace->hasApplicationLaunchSupressionAssertion(); }));
    EXPECT_EQ(workspace->applicationLaunchSupressionAssertions(), std::vector<std::string>{"OTHER"});
    EXPECT_EQ(activate(app("com.example.front")), 7);
    ::kill(client->pid(), SIGUSR2);
    ASSERT_TRUE(waitFor([&] { return !workspace->hasApplicationLaunchSupressionAssertion(); }))
        << "the suppression ends with its program";
    EXPECT_EQ(activate(app("com.example.front")), 0);
}

}  // namespace

namespace {

// The activating-UI service as other programs see it: two kestros-fakeapp processes, entitled,
// over the device's sockets.
TEST_F(WorkspaceTest, AnotherProgramsActivatingUIAssertionIsReleasedOnlyByItOrItsDeparture) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(kestros::testing::entitle(KESTROS_FAKEAPP_PATH, Value::dictionary({{kWLXSActivatingUIAssertionEntitlement, Value(true)}})));
    startShell();
    auto provider = std::make_shared<Provider>();
    auto server = WLXUIActivationAssertionsServer::create(provider);
    auto send = [](const std::string& pairs) {
        return std::vector<std::string>{"--qpc-send", WLXSActivatingUIAssertionMachServiceName, pairs};
    };
    auto pairs = [](int type, const char* uuid, const char* bundle) {
        std::string p = std::string(kWLXActivatingUIAssertionMessageTypeKey) + "=" + std::to_string(type) + ";" +
                        kWLXSActivatingUIAssertionUUIDKey + "=" + uuid;
        if (bundle) p += std::string(";") + kWLXSActivatingUIAssertionBundleIDKey + "=" + bundle;
        return p;
    };
    auto start = [&](const std::string& bundle, std::vector<std::string> args) {
        kestros::scene::ExecutionContext ctx;
        ctx.executablePath = KESTROS_FAKEAPP_PATH;
        ctx.arguments = std::move(args);
        return kestros::scene::ProcessManager::sharedInstance().createApplicationProcess(bundle, ctx);
    };
    auto waitFor = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    auto owner = start("com.example.owner", send(pairs(0, "aa-1", "com.example.a")));
    ASSERT_TRUE(owner);
    ASSERT_TRUE(waitFor([&] { return server->assertionCount() == 1; }));
    // Another program releases the owner's UUID, then takes one of its own on the same
    // connection: once that one is counted, the release before it was handled.
    auto args = send(pairs(1, "aa-1", nullptr));
    auto more = send(pairs(0, "bb-2", "com.example.b"));
    args.insert(args.end(), more.begin(), more.end());
    auto other = start("com.example.other", args);
    ASSERT_TRUE(other);
    ASSERT_TRUE(waitFor([&] { return server->assertionCount() == 2; })) << "the foreign release did not count";
    ::kill(owner->pid(), SIGUSR2);
    ASSERT_TRUE(waitFor([&] { return server->assertionCount() == 1; })) << "the owner's assertion ends with it";
    ::kill(other->pid(), SIGUSR2);
    ASSERT_TRUE(waitFor([&] { return server->assertionCount() == 0; }));
    EXPECT_EQ(provider->events, (std::vector<std::string>{"take com.example.a AA-1", "take com.example.b BB-2", "release AA-1",
                                                          "release BB-2"}));
}

}  // namespace
