#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestros/fku/QpcServerHelper.h"
#include "kestros/fku/RestMessage.h"
#include "kestros/fku/RestModule.h"
#include "kestros/fku/RestResource.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace fku = kestros::fku;
namespace rest = kestros::fku::rest;
namespace q = kestros::qpc;
namespace dispatch = kestros::dispatch;
using q::qpc_object_t;

namespace {

std::string str(const qpc_object_t& v) {
    const char* s = q::qpc_string_get_string_ptr(v);
    return s ? s : "<not a string>";
}

// ---- codec --------------------------------------------------------------------------------------

TEST(RestCodec, MessageCarriesPathOperationAuthorAndValueUnderTheirKeys) {
    auto m = rest::createRestMessage("set", "internal", "/tvn/props/airplane_mode", q::qpc_bool_create(true));
    EXPECT_STREQ(q::qpc_dictionary_get_string(m, "r"), "/tvn/props/airplane_mode");
    EXPECT_STREQ(q::qpc_dictionary_get_string(m, "op"), "set");
    EXPECT_STREQ(q::qpc_dictionary_get_string(m, "author"), "internal");
    EXPECT_TRUE(q::qpc_dictionary_get_bool(m, "value"));
    EXPECT_TRUE(rest::isRestMessage(m));
    EXPECT_EQ(rest::getRestOperation(m), "set");
    EXPECT_EQ(rest::getRestAuthor(m), "internal");
    // A null value is left out and reads back as QPC null.
    auto g = rest::createRestMessage("get", "internal", "/tvn/props/x", q::qpc_null_create());
    EXPECT_EQ(q::qpc_dictionary_get_value(g, "value"), nullptr);
    EXPECT_EQ(q::qpc_get_type(rest::getRestValue(g)), q::QPC_TYPE_NULL);
}

TEST(RestCodec, OnlyDictionariesWithAStringPathAreMessages) {
    auto noPath = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(noPath, "op", "get");
    auto numericPath = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(numericPath, "r", 1);
    EXPECT_FALSE(rest::isRestMessage(noPath));
    EXPECT_FALSE(rest::isRestMessage(numericPath));
    EXPECT_FALSE(rest::isRestMessage(q::qpc_string_create("r")));
    EXPECT_FALSE(rest::isRestMessage(nullptr));
    EXPECT_EQ(rest::getRestPath(numericPath), "");
    EXPECT_EQ(q::qpc_get_type(rest::getReplyValue(q::qpc_string_create("x"))), q::QPC_TYPE_NULL);
    // A message that was never received wants no reply.
    EXPECT_EQ(q::qpc_get_type(rest::createAutoReplyValue(noPath)), q::QPC_TYPE_NULL);
    EXPECT_EQ(rest::createReplyWithValue(noPath, q::qpc_bool_create(true)), nullptr);
}

TEST(RestCodec, SplitsPathsIntoTheFirstSegmentAndTheRest) {
    struct Case {
        std::string path;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {"/tvn/props/airplane_mode", std::make_pair("tvn", "/props/airplane_mode")},
        {"/airplane_mode", std::make_pair("airplane_mode", "")},
        {"", std::make_pair("", "")},
        {"/", std::make_pair("", "")},
        {"tvn/props", std::nullopt},
        {"//props", std::nullopt},
        {"/tvn//props", std::nullopt},
        {"/tvn/", std::nullopt},
        {"/tvn/props/", std::nullopt},
        {"/" + std::string(rest::kMaxPathLength, 'a'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rest::splitPath(c.path), c.expected) << c.path;
}

// ---- resources without connections --------------------------------------------------------------

// A tree as a property server builds it.
struct Tree {
    Tree() {
        root->installSubResource("/connections", connections);
        root->installSubResource("/tvn", std::make_shared<fku::TreeRestResource>());
        root->installSubResource("/tvn/props", props);
        root->installSubResource("/tvn/events", events);
        root->installSubResource("/tvn/requests", requests);
    }
    qpc_object_t get(const std::string& path) { return rest::handleInternalMessage(root, "get", path, nullptr); }
    qpc_object_t set(const std::string& path, const qpc_object_t& v) {
        return rest::handleInternalMessage(root, "set", path, v);
    }
    std::shared_ptr<fku::TreeRestResource> root = std::make_shared<fku::TreeRestResource>();
    std::shared_ptr<fku::ConnectionRestResource> connections = std::make_shared<fku::ConnectionRestResource>();
    std::shared_ptr<fku::PropertyRestResource> props = std::make_shared<fku::PropertyRestResource>(true);
    std::shared_ptr<fku::PropertyRestResource> events = std::make_shared<fku::PropertyRestResource>(false);
    std::shared_ptr<fku::RequestRestResource> requests = std::make_shared<fku::RequestRestResource>();
};

TEST(RestResources, InternalSetsAreKeptByPropertiesButNotByEvents) {
    Tree t;
    EXPECT_TRUE(q::qpc_bool_get_value(t.set("/tvn/props/airplane_mode", q::qpc_bool_create(true))));
    EXPECT_TRUE(q::qpc_bool_get_value(t.get("/tvn/props/airplane_mode")));
    t.set("/tvn/events/dump_state", q::qpc_bool_create(true));
    EXPECT_EQ(q::qpc_get_type(t.get("/tvn/events/dump_state")), q::QPC_TYPE_NULL);
    // Null removes a property.
    t.set("/tvn/props/airplane_mode", q::qpc_null_create());
    EXPECT_EQ(q::qpc_get_type(t.get("/tvn/props/airplane_mode")), q::QPC_TYPE_NULL);
}

TEST(RestResources, UnknownAndMalformedPathsAreNotHandled) {
    Tree t;
    for (const char* path : {"/tvn/internal/x", "/nowhere", "/tvn/props", "/tvn/props/", "tvn/props/x", "/tvn//props/x"}) {
        fku::MockRestResourceContext ctx(rest::createRestMessage("get", "internal", path, nullptr), t.root);
        EXPECT_FALSE(t.root->handleMessage(ctx, path)) << path;
        EXPECT_EQ(q::qpc_get_type(ctx.result()), q::QPC_TYPE_NULL);
    }
    // Nor are operations the resources do not know.
    fku::MockRestResourceContext ctx(rest::createRestMessage("delete", "internal", "/tvn/props/x", nullptr), t.root);
    EXPECT_FALSE(t.root->handleMessage(ctx, "/tvn/props/x"));
}

TEST(RestResources, InstallingNeedsTheLevelsAbove) {
    fku::TreeRestResource root;
    EXPECT_FALSE(root.installSubResource("/tvn/props", std::make_shared<fku::PropertyRestResource>(true)));
    EXPECT_TRUE(root.installSubResource("/tvn", std::make_shared<fku::TreeRestResource>()));
    EXPECT_TRUE(root.installSubResource("/tvn/props", std::make_shared<fku::PropertyRestResource>(true)));
    // A leaf takes no children.
    EXPECT_FALSE(root.installSubResource("/tvn/props/x", std::make_shared<fku::TreeRestResource>()));
    EXPECT_FALSE(root.installSubResource("/tvn/y", nullptr));
}

// Forwards every message it gets back to its own path.
class LoopingResource : public fku::RestResource {
public:
    bool handleMessage(fku::RestResourceContext& context, const std::string&) override {
        ++calls;
        return context.forward("/loop");
    }
    int calls = 0;
};

TEST(RestResources, ForwardingIsBoundedPerMessage) {
    auto root = std::make_shared<fku::TreeRestResource>();
    auto loop = std::make_shared<LoopingResource>();
    root->installSubResource("/loop", loop);

    fku::QpcRestResourceContext fromPeer(rest::createRestMessage("get", "m", "/loop", nullptr), root, nullptr, nullptr);
    EXPECT_FALSE(root->handleMessage(fromPeer, "/loop"));
    EXPECT_EQ(loop->calls, 1 + fku::QpcRestResourceContext::kForwardBudget);
    EXPECT_EQ(fromPeer.remainingForwardBudget(), 0);

    // Internal messages have no budget, only a guard against exhausting the stack.
    loop->calls = 0;
    fku::MockRestResourceContext internal(rest::createRestMessage("get", "internal", "/loop", nullptr), root);
    EXPECT_FALSE(root->handleMessage(internal, "/loop"));
    EXPECT_EQ(loop->calls, 1 + fku::MockRestResourceContext::kMaxForwardDepth);

    fku::SimpleSetterRestContext setter(rest::createRestMessage("get", "internal", "/loop", nullptr));
    loop->calls = 0;
    EXPECT_FALSE(root->handleMessage(setter, "/loop"));
    EXPECT_EQ(loop->calls, 1);
}

// ---- over QPC -----------------------------------------------------------------------------------

class RestBusTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        ASSERT_TRUE(server.serve(q::qpc_connection_create(nullptr, nullptr), tree.root, tree.connections, serverQueue));
    }
    void TearDown() override {
        modules.clear();
        server.cancel();
        drain();
        DeviceTest::TearDown();
    }
    fku::RestModule& module(const std::string& name) {
        modules.push_back(std::make_unique<fku::RestModule>(dispatch::Queue::createSerial(name), name));
        EXPECT_TRUE(modules.back()->connect(localConnection()));
        drain();
        return *modules.back();
    }
    q::qpc_connection_t localConnection() { return q::qpc_connection_create_from_endpoint(server.copyEndpoint()); }
    // A client that speaks raw messages.
    q::qpc_connection_t rawClient() {
        auto c = localConnection();
        q::qpc_connection_set_event_handler(c, [](qpc_object_t) {});
        q::qpc_connection_resume(c);
        return c;
    }

    Tree tree;
    dispatch::QueuePtr serverQueue = dispatch::Queue::createSerial("server");
    fku::rest::QpcConnectorServer server;
    std::vector<std::unique_ptr<fku::RestModule>> modules;
};

TEST_F(RestBusTest, ObserversSeeTheCurrentValueAndEverySetOnTheirQueue) {
    auto& publisher = module("AirplaneMode");
    auto& observer = module("CallController");
    publisher.setProperty("/tvn/props/airplane_mode", q::qpc_bool_create(true));
    drain();
    std::vector<bool> seen;
    bool onQueue = true;
    observer.observeProperty("/tvn/props/airplane_mode", [&](const qpc_object_t& v) {
        seen.push_back(q::qpc_bool_get_value(v));
        onQueue = onQueue && observer.getQueue()->isCurrent();
    });
    drain();
    publisher.setProperty("/tvn/props/airplane_mode", q::qpc_bool_create(false));
    drain();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_TRUE(onQueue);
    // A second handler of the same path gets the current value too, without repeating the first.
    std::vector<bool> second;
    observer.observeProperty("/tvn/props/airplane_mode", [&](const qpc_object_t& v) {
        second.push_back(q::qpc_bool_get_value(v));
    });
    drain();
    EXPECT_EQ(second, (std::vector<bool>{false}));
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(tree.props->observerCount("airplane_mode"), 1u);
}

TEST_F(RestBusTest, EventsReachOnlyTheirCurrentObservers) {
    auto& firing = module("Firing");
    firing.setProperty("/tvn/events/dump_state", q::qpc_bool_create(true));
    drain();
    auto& observer = module("CarrierSettings");
    int fired = 0;
    auto own = dispatch::Queue::createSerial("own");
    bool onOwnQueue = false;
    observer.observeEvent("/tvn/events/dump_state", own, [&](const qpc_object_t&) {
        ++fired;
        onOwnQueue = own->isCurrent();
    });
    drain();
    EXPECT_EQ(fired, 0);
    firing.setProperty("/tvn/events/dump_state", q::qpc_bool_create(true));
    drain();
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(onOwnQueue);
}

TEST_F(RestBusTest, InternalSetsNotifyConnectedObservers) {
    auto& observer = module("SystemObserver");
    std::vector<std::string> seen;
    observer.observeProperty("/tvn/props/wifi_status", [&](const qpc_object_t& v) { seen.push_back(str(v)); });
    drain();
    serverQueue->async([&] { tree.set("/tvn/props/wifi_status", q::qpc_string_create("up")); });
    drain();
    EXPECT_EQ(seen, (std::vector<std::string>{"up"}));
}

TEST_F(RestBusTest, GetReadsTheValueOrNull) {
    auto& m = module("Reader");
    m.setProperty("/tvn/props/phone_number", q::qpc_string_create("5550100"));
    std::vector<std::string> got;
    m.getProperty("/tvn/props/phone_number", [&](const qpc_object_t& v) { got.push_back(str(v)); });
    m.getProperty("/tvn/props/absent", [&](const qpc_object_t& v) {
        got.push_back(q::qpc_get_type(v) == q::QPC_TYPE_NULL ? "null" : "?");
    });
    drain();
    EXPECT_EQ(got, (std::vector<std::string>{"5550100", "null"}));
}

TEST_F(RestBusTest, RequestsAreAnsweredByTheServingModule) {
    auto& served = module("Server");
    served.serveRequest("/tvn/requests/echo", [](const qpc_object_t& v) {
        return q::qpc_int64_create(q::qpc_int64_get_value(v) * 2);
    });
    auto& asking = module("Client");
    std::vector<qpc_object_t> got;
    drain();
    // The asking module's get carries no value; a raw client can send one.
    auto raw = rawClient();
    q::qpc_connection_send_message(raw, rest::createRestMessage("set", "raw", "/connections", q::qpc_string_create("raw")));
    q::qpc_connection_send_message_with_reply(
        raw, rest::createRestMessage("set", "raw", "/tvn/requests/echo", q::qpc_int64_create(21)), nullptr,
        [&](qpc_object_t r) { got.push_back(rest::getReplyValue(r)); });
    asking.getProperty("/tvn/requests/none", [&](const qpc_object_t& v) { got.push_back(v); });
    drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(q::qpc_get_type(got[0]), q::QPC_TYPE_NULL);  // nobody serves "none"
    EXPECT_EQ(q::qpc_int64_get_value(got[1]), 42);
    q::qpc_connection_cancel(raw);
}

TEST_F(RestBusTest, RequestWhoseServerLeavesIsAnsweredEmpty) {
    auto& served = module("Server");
    served.serveRequest("/tvn/requests/slow", [](const qpc_object_t&) { return q::qpc_int64_create(1); });
    drain();
    auto& asking = module("Client");
    int answers = 0;
    // The request reaches the server; the serving module goes away before it could answer.
    asking.getProperty("/tvn/requests/slow", [&](const qpc_object_t&) { ++answers; });
    served.disconnect();
    drain();
    EXPECT_EQ(answers, 1);
}

TEST_F(RestBusTest, GetSentToAModuleFillsTheHolderOnlyWithARealReply) {
    // A module that answers the first GET and leaves without answering the second.
    auto listener = q::qpc_connection_create(nullptr, nullptr);
    std::vector<qpc_object_t> gets;
    q::qpc_connection_set_event_handler(listener, [&](qpc_object_t peer) {
        q::qpc_connection_set_event_handler(peer, [&, peer](qpc_object_t m) {
            if (q::qpc_get_type(m) != q::QPC_TYPE_DICTIONARY) return;
            gets.push_back(m);
            if (gets.size() == 1)
                q::qpc_connection_send_message(peer, rest::createReplyWithValue(m, q::qpc_int64_create(9)));
            else
                q::qpc_connection_cancel(peer);
        });
        q::qpc_connection_resume(peer);
    });
    q::qpc_connection_resume(listener);
    auto toModule = q::qpc_connection_create_from_endpoint(q::qpc_endpoint_create(listener));
    q::qpc_connection_set_event_handler(toModule, [](qpc_object_t) {});
    q::qpc_connection_resume(toModule);
    auto record = std::make_shared<fku::RestConnectionRecord>(fku::RestConnectionRecord{"Module", toModule});

    fku::QpcRestResourceContext ctx(rest::createRestMessage("get", "x", "/tvn/requests/y", nullptr), tree.root,
                                    tree.connections, serverQueue);
    auto holder = std::make_shared<fku::RestValueHolder>();
    ASSERT_TRUE(ctx.sendGet(record, "x", "/tvn/requests/y", q::qpc_null_create(), holder));
    drain();
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_STREQ(q::qpc_dictionary_get_string(gets[0], "op"), "get");
    EXPECT_EQ(q::qpc_int64_get_value(holder->value()), 9);
    ASSERT_TRUE(ctx.sendGet(record, "x", "/tvn/requests/y", q::qpc_null_create(), holder));
    drain();
    EXPECT_EQ(gets.size(), 2u);
    EXPECT_EQ(q::qpc_int64_get_value(holder->value()), 9);
    // Without a connection nothing is sent.
    EXPECT_FALSE(ctx.sendGet(std::make_shared<fku::RestConnectionRecord>(), "x", "/y", nullptr, holder));
    EXPECT_FALSE(ctx.sendNotify(nullptr, "x", "/y", nullptr));
    q::qpc_connection_cancel(listener);
}

TEST_F(RestBusTest, MalformedMessagesAreDroppedAndChangeNothing) {
    auto raw = rawClient();
    q::qpc_connection_send_message(raw, rest::createRestMessage("set", "raw", "/connections", q::qpc_string_create("raw")));
    std::vector<qpc_object_t> bad;
    auto noPath = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(noPath, "op", "set");
    q::qpc_dictionary_set_bool(noPath, "value", true);
    bad.push_back(noPath);
    auto numericPath = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(numericPath, "r", 7);
    q::qpc_dictionary_set_string(numericPath, "op", "set");
    bad.push_back(numericPath);
    bad.push_back(rest::createRestMessage("explode", "raw", "/tvn/props/x", q::qpc_bool_create(true)));
    bad.push_back(rest::createRestMessage("set", "raw", "/tvn//props/x", q::qpc_bool_create(true)));
    bad.push_back(rest::createRestMessage("set", "raw", "/tvn/props/" + std::string(2000, 'x'), q::qpc_bool_create(true)));
    int replies = 0;
    for (const auto& m : bad)
        q::qpc_connection_send_message_with_reply(raw, m, nullptr, [&](qpc_object_t r) {
            if (q::qpc_get_type(r) == q::QPC_TYPE_DICTIONARY) ++replies;
        });
    drain();
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(q::qpc_get_type(tree.get("/tvn/props/x")), q::QPC_TYPE_NULL);
    EXPECT_FALSE(rest::handleIncomingMessage(tree.root, tree.connections, noPath, serverQueue));
    // The server still serves.
    auto& m = module("After");
    m.setProperty("/tvn/props/x", q::qpc_bool_create(true));
    drain();
    EXPECT_TRUE(q::qpc_bool_get_value(tree.get("/tvn/props/x")));
    q::qpc_connection_cancel(raw);
}

TEST_F(RestBusTest, UnregisteredConnectionCannotObserve) {
    auto raw = rawClient();
    q::qpc_connection_send_message(raw, rest::createRestMessage("push", "raw", "/tvn/props/x", nullptr));
    drain();
    EXPECT_EQ(tree.props->observerCount("x"), 0u);
    q::qpc_connection_cancel(raw);
}

TEST_F(RestBusTest, ClosedConnectionIsForgottenByEveryResource) {
    auto& m = module("Leaving");
    m.observeProperty("/tvn/props/x", [](const qpc_object_t&) {});
    m.serveRequest("/tvn/requests/y", [](const qpc_object_t&) { return q::qpc_null_create(); });
    drain();
    EXPECT_EQ(tree.connections->size(), 1u);
    EXPECT_EQ(tree.props->observerCount("x"), 1u);
    m.disconnect();
    drain();
    EXPECT_FALSE(m.isConnected());
    EXPECT_EQ(tree.connections->size(), 0u);
    EXPECT_EQ(tree.props->observerCount("x"), 0u);
    EXPECT_EQ(q::qpc_get_type(tree.get("/tvn/requests/y")), q::QPC_TYPE_NULL);
}

TEST_F(RestBusTest, ModuleWithoutServerStaysUnconnectedAndPublishesOnConnect) {
    fku::RestModule m(dispatch::Queue::createSerial("late"), "Late");
    EXPECT_FALSE(m.connect(q::qpc_null_create()));
    EXPECT_FALSE(m.connect(nullptr));
    EXPECT_FALSE(m.isConnected());
    EXPECT_FALSE(m.getProperty("/tvn/props/x", [](const qpc_object_t&) {}));
    EXPECT_FALSE(m.setProperty("no/leading/slash", q::qpc_bool_create(true)));
    m.setProperty("/tvn/props/battery_saver_mode", q::qpc_bool_create(true));
    int seen = 0;
    m.observeProperty("/tvn/props/sims", [&](const qpc_object_t&) { ++seen; });
    drain();
    EXPECT_EQ(q::qpc_get_type(tree.get("/tvn/props/battery_saver_mode")), q::QPC_TYPE_NULL);
    ASSERT_TRUE(m.connect(server.copyEndpoint()));
    EXPECT_FALSE(m.connect(localConnection()));
    drain();
    EXPECT_TRUE(q::qpc_bool_get_value(tree.get("/tvn/props/battery_saver_mode")));
    serverQueue->async([&] { tree.set("/tvn/props/sims", q::qpc_int64_create(1)); });
    drain();
    EXPECT_EQ(seen, 1);
    auto names = tree.get("/connections");
    ASSERT_EQ(q::qpc_array_get_count(names), 1u);
    EXPECT_EQ(str(q::qpc_array_get_value(names, 0)), "Late");
}

}  // namespace
