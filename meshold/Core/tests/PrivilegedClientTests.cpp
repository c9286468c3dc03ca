#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "PrivilegedHelper.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/System.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Core/meshold_privileged.h"

namespace {

using namespace kestros::qpc;
using kestros::dispatch::Queue;
using kestros::tools::MesholdPrivilegedHelper;

// A helper that answers what the test scripts, for replies the real helper never gives.
class ScriptedHelper {
public:
    explicit ScriptedHelper(std::function<qpc_object_t(const qpc_object_t&)> answer) : answer_(std::move(answer)) {
        queue_ = Queue::createSerial("scripted-helper");
        listener_ = qpc_connection_create_mach_service(kMesholdPrivilegedService, queue_,
                                                       QPC_CONNECTION_MACH_SERVICE_LISTENER);
        qpc_connection_set_event_handler(listener_, [this](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            std::weak_ptr<Object> weak = peer;
            qpc_connection_set_event_handler(peer, [this, weak](qpc_object_t message) {
                auto p = weak.lock();
                if (!p || qpc_get_type(message) != QPC_TYPE_DICTIONARY) return;
                if (qpc_object_t r = answer_(message)) qpc_connection_send_message(p, r);
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener_);
    }
    ~ScriptedHelper() { qpc_connection_cancel(listener_); }

private:
    std::function<qpc_object_t(const qpc_object_t&)> answer_;
    kestros::dispatch::QueuePtr queue_;
    qpc_connection_t listener_;
};

class PrivilegedClientTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        // The client presents the helper's entitlement, as the daemon does.
        PeerIdentity id = kestros::qpc::testing::selfIdentity();
        id.entitlements = kestros::plist::Value::dictionary(
            {{kestros::tools::kMesholdPrivilegedEntitlement, kestros::plist::Value(true)}});
        entitled_ = id;
    }
    void TearDown() override {
        if (helper) helper->stop();
        helper.reset();
        ThreadedDeviceTest::TearDown();
    }
    void startHelper() {
        helper = MesholdPrivilegedHelper::start();
        ASSERT_NE(helper, nullptr);
        kestros::qpc::testing::setNextClientIdentity(entitled_);
    }
    // Waits (bounded) for an asynchronous completion.
    template <class F>
    bool waitFor(F&& done) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::shared_ptr<MesholdPrivilegedHelper> helper;
    PeerIdentity entitled_;
};

TEST_F(PrivilegedClientTest, ThrottleAndOpportunisticRequests) {
    startHelper();
    EXPECT_EQ(meshold_privileged_set_io_throttle_state(1), 0);
    EXPECT_EQ(*kestros::device::kernelInteger("kern.ipc.io_policy.throttled"), 1);

    uint64_t inUse = 99;
    EXPECT_EQ(meshold_privileged_set_opportunistic("en0", true, &inUse), 0);
    EXPECT_EQ(inUse, 1u);
    EXPECT_EQ(meshold_privileged_set_opportunistic("en0", true, &inUse), 0);
    EXPECT_EQ(inUse, 2u);
    // Enabling never reads the user count.
    inUse = 99;
    EXPECT_EQ(meshold_privileged_set_opportunistic("en0", false, &inUse), 0);
    EXPECT_EQ(inUse, 99u);
    uint64_t handled = helper->requestsHandled();
    EXPECT_EQ(meshold_privileged_set_opportunistic(nullptr, true, &inUse), 0);
    EXPECT_EQ(helper->requestsHandled(), handled);  // nothing sent without a name
}

TEST_F(PrivilegedClientTest, SetSettingsLeavesOutEmptyFields) {
    startHelper();
    EXPECT_TRUE(meshold_privileged_set_settings("pipenel", nullptr, ""));
    EXPECT_TRUE(meshold_privileged_set_settings("pipenel_idle_seconds", qpc_int64_create(5), "com.example.extra"));
    auto sent = helper->requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(qpc_dictionary_get_uint64(sent[0], "type"), 10u);
    EXPECT_EQ(qpc_dictionary_get_value(sent[0], "settings_value"), nullptr);
    EXPECT_EQ(qpc_dictionary_get_value(sent[0], "settings_file_prefix"), nullptr);
    EXPECT_EQ(qpc_dictionary_get_int64(sent[1], "settings_value"), 5);
    EXPECT_STREQ(qpc_dictionary_get_string(sent[1], "settings_file_prefix"), "com.example.extra");
    EXPECT_FALSE(meshold_privileged_set_settings(nullptr, qpc_int64_create(1), nullptr));
    EXPECT_TRUE(logs().contains("meshold_privileged_set_settings called with null key"));
}

TEST_F(PrivilegedClientTest, RefusesSettingsPrefixesThatAreNotPlainNames) {
    startHelper();
    for (const char* prefix : {"../../etc/passwd", "a/b", "x..y", "name with space"}) {
        SCOPED_TRACE(prefix);
        EXPECT_FALSE(meshold_privileged_set_settings("k", qpc_int64_create(1), prefix));
    }
    EXPECT_TRUE(helper->requests().empty());
}

TEST_F(PrivilegedClientTest, CopiesTheMergedSettingsWithTheirHash) {
    startHelper();
    std::mutex m;
    bool done = false;
    qpc_object_t settings;
    uint64_t hash = 0;
    ASSERT_TRUE(meshold_privileged_copy_settings_async(Queue::global(), [&](qpc_object_t s, uint64_t h) {
        std::lock_guard lock(m);
        settings = s;
        hash = h;
        done = true;
    }));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(m);
        return done;
    }));
    EXPECT_NE(settings, nullptr);
    EXPECT_NE(hash, 0u);
}

TEST_F(PrivilegedClientTest, DirectoryReplyNeedsASignedZeroResult) {
    struct Case {
        const char* name;
        std::function<void(const qpc_object_t&)> fill;
        bool expected;
    } cases[] = {
        {"signed zero", [](const qpc_object_t& r) { qpc_dictionary_set_int64(r, "result", 0); }, true},
        {"no result", [](const qpc_object_t&) {}, false},
        {"unsigned zero", [](const qpc_object_t& r) { qpc_dictionary_set_uint64(r, "result", 0); }, false},
        {"an error", [](const qpc_object_t& r) { qpc_dictionary_set_int64(r, "result", 13); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kestros::resetSingletonsForTests();
        kestros::qpc::testing::useInProcessTransport(true);
        ScriptedHelper scripted([&](const qpc_object_t& m) {
            qpc_object_t r = qpc_dictionary_create_reply(m);
            c.fill(r);
            return r;
        });
        std::atomic<int> answer{-1};
        ASSERT_TRUE(meshold_privileged_create_meshold_directory_async(Queue::global(),
                                                                       [&](bool ok) { answer = ok ? 1 : 0; }));
        ASSERT_TRUE(waitFor([&] { return answer.load() != -1; }));
        EXPECT_EQ(answer.load(), c.expected ? 1 : 0);
    }
}

TEST_F(PrivilegedClientTest, MessagesThatAnswerNothingAreLogged) {
    // The helper never speaks unasked: such a message is only logged.
    ScriptedHelper scripted([](const qpc_object_t&) {
        qpc_object_t unsolicited = qpc_dictionary_create();
        qpc_dictionary_set_string(unsolicited, "note", "out of turn");
        return unsolicited;
    });
    ASSERT_TRUE(meshold_privileged_create_meshold_directory_async(Queue::global(), [](bool) {}));
    EXPECT_TRUE(waitFor([&] {
        return logs().contains(
            "meshold_privileged_get_connection unexpected message from com.quillon.meshold_privileged: ");
    }));
    EXPECT_TRUE(logs().contains("out of turn"));
}

TEST_F(PrivilegedClientTest, NoHelperMeansFailureValues) {
    EXPECT_EQ(meshold_privileged_set_io_throttle_state(1), -1);
    EXPECT_EQ(meshold_privileged_set_opportunistic("en0", true, nullptr), -1);
    EXPECT_FALSE(meshold_privileged_reload_managed_network_settings());
    EXPECT_FALSE(meshold_privileged_check_interface_settings(nullptr));
}

TEST_F(PrivilegedClientTest, ReconnectsAfterTheHelperRestarts) {
    startHelper();
    EXPECT_TRUE(meshold_privileged_reload_managed_network_settings());
    EXPECT_TRUE(meshold_privileged_is_connected());
    helper->stop();
    helper.reset();
    // The error event on the old connection drops it; the next request makes a new one.
    ASSERT_TRUE(waitFor([] { return !meshold_privileged_is_connected(); }));
    EXPECT_FALSE(meshold_privileged_reload_managed_network_settings());
    startHelper();
    EXPECT_TRUE(meshold_privileged_check_interface_settings(qpc_array_create()));
    EXPECT_EQ(qpc_dictionary_get_uint64(helper->requests().at(0), "type"), 11u);
}

TEST_F(PrivilegedClientTest, RefusesPeersWithoutTheEntitlement) {
    helper = MesholdPrivilegedHelper::start();
    ASSERT_NE(helper, nullptr);
    PeerIdentity plain = kestros::qpc::testing::selfIdentity();
    plain.uid = 501;
    plain.entitlements = kestros::plist::Value::dictionary({});
    // Each of this process's connections is the unentitled peer's: when the refusal comes before
    // the request goes out, the client connects again to send it.
    kestros::qpc::testing::setProcessIdentity(plain);
    EXPECT_EQ(meshold_privileged_set_io_throttle_state(1), -1);
    EXPECT_EQ(helper->requestsHandled(), 0u);
}

// A client the helper refused is told it was interrupted and connects again at its next send, as
// the daemon's connection does when the refusal comes between its connect and its request: that
// connection is refused too, and its request is not handled.
TEST_F(PrivilegedClientTest, APeerWithoutTheEntitlementIsRefusedAgainWhenItReconnects) {
    helper = MesholdPrivilegedHelper::start();
    ASSERT_NE(helper, nullptr);
    PeerIdentity plain = kestros::qpc::testing::selfIdentity();
    plain.uid = 501;
    plain.entitlements = kestros::plist::Value::dictionary({});
    kestros::qpc::testing::setProcessIdentity(plain);
    // Held by the handler too: the second refusal's event may come after the test's end.
    auto interruptions = std::make_shared<std::atomic<int>>(0);
    qpc_connection_t c = qpc_connection_create_mach_service(kMesholdPrivilegedService, Queue::createSerial("unentitled"),
                                                            QPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
    qpc_connection_set_event_handler(c, [interruptions](qpc_object_t event) {
        if (event == QPC_ERROR_CONNECTION_INTERRUPTED) ++*interruptions;
    });
    qpc_connection_resume(c);
    ASSERT_TRUE(waitFor([&] { return interruptions->load() >= 1; })) << "the first connection was refused";

    qpc_object_t message = qpc_dictionary_create();
    qpc_dictionary_set_uint64(message, "type", kMesholdPrivilegedSetIOThrottleState);
    qpc_dictionary_set_int64(message, "throttle_state", 1);
    EXPECT_EQ(qpc_connection_send_message_with_reply_sync(c, message), QPC_ERROR_CONNECTION_INTERRUPTED);
    EXPECT_EQ(helper->requestsHandled(), 0u);
    EXPECT_EQ(logs().count("meshold_privileged: refusing pid"), 2u);
    qpc_connection_cancel(c);
}

}  // namespace
