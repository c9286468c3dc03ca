#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestros/af/AFServices.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::af {
namespace {

using plist::Value;

class AFServicesTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        qpc::testing::useInProcessTransport(true);
    }
    void TearDown() override {
        if (listener_) qpc::qpc_connection_cancel(listener_);
        if (client_) qpc::qpc_connection_cancel(client_);
        drain();
        qpc::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    // The server's view of a peer presenting the entitlements.
    qpc::qpc_connection_t peerWith(const Value& entitlements) {
        listener_ = qpc::qpc_connection_create_mach_service("com.example.entitled", nullptr, qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
        auto seen = std::make_shared<qpc::qpc_connection_t>();
        qpc::qpc_connection_set_event_handler(listener_, [seen](qpc::qpc_object_t e) {
            if (qpc::qpc_get_type(e) == qpc::QPC_TYPE_CONNECTION) *seen = e;
        });
        qpc::qpc_connection_resume(listener_);
        auto identity = qpc::testing::selfIdentity();
        identity.entitlements = entitlements;
        qpc::testing::setNextClientIdentity(identity);
        client_ = qpc::qpc_connection_create_mach_service("com.example.entitled", nullptr, 0);
        qpc::qpc_connection_set_event_handler(client_, [](qpc::qpc_object_t) {});
        qpc::qpc_connection_resume(client_);
        drain();
        return *seen;
    }
    qpc::qpc_connection_t listener_, client_;
};

TEST_F(AFServicesTest, OnlyABooleanTrueEntitlementCounts) {
    struct Case {
        const char* what;
        Value value;
        bool has;
    } cases[] = {
        {"true", Value(true), true},
        {"false", Value(false), false},
        {"the string true", Value("true"), false},
        {"the number 1", Value(int64_t(1)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto peer = peerWith(Value::dictionary({{kAssistantClientEntitlement, c.value}}));
        ASSERT_TRUE(peer);
        EXPECT_EQ(AFConnectionHasEntitlement(peer, kAssistantClientEntitlement), c.has);
        EXPECT_FALSE(AFConnectionHasEntitlement(peer, kAssistantSettingsEntitlement));
        qpc::qpc_connection_cancel(listener_);
        qpc::qpc_connection_cancel(client_);
        drain();
    }
}

}  // namespace
}  // namespace kestros::af
