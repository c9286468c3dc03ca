// The video-call controller: the client's target, the capability sent only on change, unknown ids.
#include <gtest/gtest.h>

#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_Session.h"
#include "coexordd/Coex/CXN_VSRController.h"
#include "coexordd/Coex/tests/CoexTestSupport.h"

namespace q = kestros::qpc;
using namespace coexordd_testing;

namespace {

// Connects one client as process 2 and takes the controller from that client's own server session,
// so a test can call vsr directly and read what the client got in client.received.
class VSRControllerTest : public CoexTest {
protected:
    void SetUp() override {
        CoexTest::SetUp();
        startServer();
        client = connect({2});
        client.registerAs(2);
        drain();
        // The lookup comes after drain(), once the registration has been worked off. A missing
        // session, or a controller of another type, ends the setup here and the test body does not
        // run.
        auto s = CXN_ServerSingleton().getSessionFromListForProcess(2);
        ASSERT_TRUE(s);
        vsr = std::dynamic_pointer_cast<CXN_VSRController>(s->getController());
        ASSERT_TRUE(vsr);
    }
    Client client;
    std::shared_ptr<CXN_VSRController> vsr;
};

TEST_F(VSRControllerTest, EqualRatesSendOneCapabilityAndAnEarlyResetSendsNothing) {
    // The rate starts at 0, so a reset at this point has nothing to change: it logs the rate and
    // sends nothing.
    vsr->resetVSRRate();
    drain();
    EXPECT_TRUE(logs().contains("Already at VSR Rate :0"));
    EXPECT_TRUE(client.received->empty());
    vsr->setVSRRate(500000);
    vsr->setVSRRate(500000);
    // Three calls give two messages: 500000 goes out, its repeat is swallowed, and the reset sends
    // 0 because the rate is no longer 0.
    vsr->resetVSRRate();
    drain();
    ASSERT_EQ(client.receivedIds(), (std::vector<uint64_t>{1101, 1101}));
    q::qpc_object_t args = q::qpc_dictionary_get_dictionary((*client.received)[0], "kMessageArgs");
    EXPECT_EQ(q::qpc_dictionary_get_uint64(args, "kCXNVSRCallConfig_BitrateCapability"), 500000u);
    EXPECT_EQ(q::qpc_get_type(q::qpc_dictionary_get_value(args, "kCXNVSRCallConfig_InterferenceLevel")), q::Type::UInt64);
    EXPECT_EQ(q::qpc_dictionary_get_uint64(q::qpc_dictionary_get_dictionary((*client.received)[1], "kMessageArgs"),
                                           "kCXNVSRCallConfig_BitrateCapability"),
              0u);
    vsr->getVisoralCallConfig();
    drain();
    EXPECT_EQ(client.receivedIds().back(), 1100u);
    // A single entry means the configuration request carries no kMessageArgs.
    EXPECT_EQ(q::qpc_dictionary_get_count(client.received->back()), 1u);
}

// The cases share one controller and must run in this order: the second expects the 800000 left by
// the first.
TEST_F(VSRControllerTest, TheCallConfigurationSetsTheTargetAndAsksThePolicy) {
    struct Case {
        const char* name;
        q::qpc_object_t target;  // nullptr: no arguments at all
        uint64_t expected;
    };
    const Case cases[] = {
        {"unsigned target", q::qpc_uint64_create(800000), 800000},
        {"no arguments keeps the target", nullptr, 800000},
        {"signed target reads 0", q::qpc_int64_create(640000), 0},
    };
    for (const Case& c : cases) {
        q::qpc_object_t args = nullptr;
        if (c.target) {
            args = q::qpc_dictionary_create();
            q::qpc_dictionary_set_value(args, "kCXNVSRCallConfig_TargetBitRate", c.target);
        }
        client.send(200, args);
        drain();
        EXPECT_EQ(vsr->currentCallTargetBitRate(), c.expected) << c.name;
    }
    // The policy is asked for each message, also when the target stayed the same or was read as 0.
    EXPECT_EQ(policy->notifications, (std::vector<uint64_t>{200, 200, 200}));
    EXPECT_TRUE(logs().contains("VSR Current Bit RateTarget: 800000"));
    EXPECT_EQ(vsr->description(), "VSR Current Bit Rates Target: 0");
}

TEST_F(VSRControllerTest, AnotherIdentifierIsLoggedAndDropped) {
    client.send(201);
    drain();
    EXPECT_TRUE(logs().contains("Unknown VSR Message id: 201"));
    EXPECT_TRUE(policy->notifications.empty());
}

}  // namespace

namespace {

// The identifier is accepted as a signed integer, unlike the target bit rate, which reads 0 when
// it is signed.
TEST_F(VSRControllerTest, ASignedCallConfigurationIdentifierReachesTheController) {
    q::qpc_object_t args = q::qpc_dictionary_create();
    q::qpc_dictionary_set_uint64(args, "kCXNVSRCallConfig_TargetBitRate", 720000);
    q::qpc_object_t m = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(m, "kMessageId", 200);
    q::qpc_dictionary_set_value(m, "kMessageArgs", args);
    client.sendRaw(m);
    drain();
    EXPECT_EQ(vsr->currentCallTargetBitRate(), 720000u);
    EXPECT_EQ(policy->notifications, std::vector<uint64_t>{200});
    EXPECT_TRUE(logs().contains("Received VSR message-id: 200"));
    EXPECT_FALSE(logs().contains("Unknown VSR Message id"));
}

}  // namespace
