// The recording client against an in-process service on worker threads: what the service sends
// is kept in order and found by the waits, a registration is handled before registerFor returns,
// and a service that is not there leaves the client closed, not hung.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/RecordingClient.h"

namespace kestros::testing {
namespace {

namespace q = kestros::qpc;

// Answers every request that wants a reply, remembers the registrations, and sends each new peer
// one notification per registered event right after a registration.
struct Service {
    explicit Service(const std::string& name) {
        listener = q::qpc_connection_create_mach_service(name.c_str(), nullptr, q::QPC_CONNECTION_MACH_SERVICE_LISTENER);
        q::qpc_connection_set_event_handler(listener, [this](q::qpc_object_t peer) {
            if (q::qpc_get_type(peer) != q::QPC_TYPE_CONNECTION) return;
            {
                std::lock_guard lock(mutex);
                peers.push_back(peer);
            }
            q::qpc_connection_set_event_handler(peer, [this](q::qpc_object_t m) {
                if (q::qpc_get_type(m) != q::QPC_TYPE_DICTIONARY) return;
                q::qpc_object_t peer = q::qpc_dictionary_get_remote_connection(m);
                const char* name = q::qpc_dictionary_get_string(m, "kRequest");
                {
                    std::lock_guard lock(mutex);
                    requests.push_back(name ? name : "");
                }
                if (name && std::string(name) == "kRegisterNotification") {
                    auto event = q::qpc_dictionary_create();
                    q::qpc_dictionary_set_int64(event, "kEvent", q::qpc_dictionary_get_int64(m, "kEvent"));
                    auto dict = q::qpc_dictionary_create();
                    q::qpc_dictionary_set_bool(dict, "kUp", true);
                    q::qpc_dictionary_set_value(event, "kNotificationDict", dict);
                    q::qpc_connection_send_message(peer, event);
                }
                if (auto reply = q::qpc_dictionary_create_reply(m)) {
                    q::qpc_dictionary_set_int64(reply, "kRequests", int64_t(requestCount()));
                    q::qpc_connection_send_message(peer, reply);
                }
            });
            q::qpc_connection_resume(peer);
        });
        q::qpc_connection_resume(listener);
    }
    ~Service() {
        q::qpc_connection_cancel(listener);
        std::lock_guard lock(mutex);
        for (auto& p : peers) q::qpc_connection_cancel(p);
    }
    size_t requestCount() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }

    q::qpc_object_t listener;
    std::mutex mutex;
    std::vector<q::qpc_object_t> peers;
    std::vector<std::string> requests;
};

class RecordingClientTest : public ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
    }
    const std::string service_ = "com.kestros.test.recording";
};

TEST_F(RecordingClientTest, KeepsWhatTheServiceSendsAndFindsItByNumberAndKey) {
    Service service(service_);
    RecordingClient client(service_);
    client.registerFor(7);
    // The ping answered after the registration: the service took both, in order.
    EXPECT_EQ(service.seen(), (std::vector<std::string>{"kRegisterNotification", "kPing"}));
    client.registerFor(8);

    q::qpc_object_t seven = client.waitForEvent(7, "kUp");
    ASSERT_TRUE(seven);
    EXPECT_TRUE(RecordingClient::isNotification(seven, 7, "kUp"));
    EXPECT_FALSE(RecordingClient::isNotification(seven, 7, "kDown"));
    EXPECT_FALSE(RecordingClient::isNotification(seven, 8, "kUp"));
    ASSERT_TRUE(client.waitForEvent(8, "kUp"));

    const auto events = client.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(q::qpc_dictionary_get_int64(events[0], "kEvent"), 7);
    EXPECT_EQ(q::qpc_dictionary_get_int64(events[1], "kEvent"), 8);
    EXPECT_EQ(client.count([](const q::qpc_object_t& e) { return RecordingClient::isNotification(e, 8, "kUp"); }), 1u);

    q::qpc_object_t reply = client.sendSync(RecordingClient::request("kQuestion"));
    EXPECT_EQ(q::qpc_dictionary_get_int64(reply, "kRequests"), 5);
}

TEST_F(RecordingClientTest, AServiceThatIsNotThereClosesTheClient) {
    RecordingClient client("com.kestros.test.nobody");
    q::qpc_object_t reply = client.sendSync(RecordingClient::request("kPing"));
    EXPECT_EQ(q::qpc_get_type(reply), q::QPC_TYPE_ERROR);
    EXPECT_TRUE(client.waitFor([](const q::qpc_object_t& e) { return e == QPC_ERROR_CONNECTION_INVALID; }));
}

}  // namespace
}  // namespace kestros::testing
