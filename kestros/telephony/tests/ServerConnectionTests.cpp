// The short-lived server connection to the telephony daemon, against a stand-in for the daemon's
// service in this process.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/telephony/FNKServerConnection.h"
#include "kestros/testing/DeviceTest.h"

using namespace kestros::qpc;

namespace {

class ServerConnectionTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
    }
    void TearDown() override {
        if (listener) qpc_connection_cancel(listener);
        drain();
        DeviceTest::TearDown();
    }
    void serve() {
        listener = qpc_connection_create_mach_service("com.quillon.telvane.qpc", nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER);
        ASSERT_TRUE(listener);
        qpc_connection_set_event_handler(listener, [this](qpc_object_t peer) {
            if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
            qpc_connection_set_event_handler(peer, [this, peer](qpc_object_t m) {
                if (qpc_get_type(m) != QPC_TYPE_DICTIONARY) return;
                const char* name = qpc_dictionary_get_string(m, "kRequest");
                requests.push_back(name ? name : "");
                if (requests.back() == "kWhois") client = qpc_dictionary_get_string(m, "kName");
                if (requests.back() == "kPing") qpc_connection_send_message(peer, qpc_dictionary_create_reply(m));
            });
            qpc_connection_resume(peer);
        });
        qpc_connection_resume(listener);
    }

    qpc_connection_t listener;
    std::vector<std::string> requests;
    std::string client;
};

TEST_F(ServerConnectionTest, OpensOnceTheDaemonAnswersAndAsksForTheCarrierBundleReset) {
    serve();
    int events = 0;
    auto c = FNKServerConnection::create("placerd", [&](const qpc_object_t&) { ++events; });
    ASSERT_TRUE(c);
    c->resetCarrierBundle();
    drain();
    EXPECT_EQ(requests, (std::vector<std::string>{"kWhois", "kPing", "kCarrierBundleTriggerResetCarrierBundle"}));
    EXPECT_EQ(client, "placerd");
    c.reset();
    drain();
}

TEST_F(ServerConnectionTest, NoDaemonIsNoConnection) {
    int events = 0;
    auto c = FNKServerConnection::create("placerd", [&](const qpc_object_t&) { ++events; });
    EXPECT_FALSE(c);
    drain();
    EXPECT_GT(events, 0) << "the connection's error reaches the callback";
}

}  // namespace
