// The broker's observers and the opportunistic switch with the daemon's own neighbours: the kernel
// events come through the kernel-event sockets, the switch goes to the privileged helper.
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "PrivilegedHelper.h"
#include "kestros/net/Kernel.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Broker/NETClient.h"
#include "meshold/Cellular/NETCellularPolicyObserver.h"
#include "meshold/Core/meshold_daemon.h"
#include "meshold/Interfaces/opportunistic_interface.h"
#include "meshold/Kernel/meshold_kernel.h"

using namespace kestros::qpc;
namespace kernel = kestros::net::kernel;

namespace {

class ObserverWithKernelTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        NETClient::installCoreHooks();
        listener = qpc_connection_create_mach_service("com.quillon.meshold", kestros::dispatch::Queue::main(),
                                                      QPC_CONNECTION_MACH_SERVICE_LISTENER);
        qpc_connection_set_event_handler(listener, [](qpc_object_t peer) {
            if (qpc_get_type(peer) == QPC_TYPE_CONNECTION) meshold_neighbours().handleNewClient(peer);
        });
        qpc_connection_resume(listener);
    }
    void TearDown() override {
        if (client) qpc_connection_cancel(client);
        drain();
        NETClient::resetForTesting();
        NETCellularPolicyObserver::resetForTesting();
        meshold_neighbours() = MesholdNeighbours{};
        qpc_connection_cancel(listener);
        drain();
        kestros::qpc::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    qpc_connection_t listener;
    qpc_connection_t client;
    std::vector<qpc_object_t> received;
};

TEST_F(ObserverWithKernelTest, AnInterfaceDeniedByTheKernelReachesTheObservingClient) {
    PeerIdentity identity = kestros::qpc::testing::selfIdentity();
    identity.pid = 5150;
    identity.entitlements = kestros::plist::Value::dictionary(
        {{NETCellularPolicyObserver::kObserveEntitlement, kestros::plist::Value(true)}});
    kestros::qpc::testing::setNextClientIdentity(identity);
    client = qpc_connection_create_mach_service("com.quillon.meshold", kestros::dispatch::Queue::main(), 0);
    qpc_connection_set_event_handler(client, [this](qpc_object_t m) {
        if (qpc_get_type(m) == QPC_TYPE_DICTIONARY) received.push_back(m);
    });
    qpc_connection_resume(client);
    auto request = qpc_dictionary_create();
    qpc_dictionary_set_uint64(request, "type", 21);
    qpc_dictionary_set_uint64(request, "endpoint_id", 3);
    auto reply = std::make_shared<qpc_object_t>();
    qpc_connection_send_message_with_reply(client, request, kestros::dispatch::Queue::main(),
                                           [reply](qpc_object_t r) { *reply = r; });
    drain();
    ASSERT_TRUE(qpc_dictionary_get_bool(*reply, "success"));

    // The event's own words after the 24-byte header: unique pid, pid, padding, UUID.
    std::vector<uint8_t> data(32, 0);
    const int32_t pid = 733;
    std::memcpy(data.data() + 8, &pid, 4);
    for (int i = 0; i < 16; ++i) data[16 + i] = uint8_t(0xA0 + i);
    EXPECT_EQ(kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassNetworkPolicy, 1, data), 1);
    EXPECT_EQ(kernel::injectEvent(kernel::kVendorPlatform, kernel::kClassNetwork, kernel::kSubclassNetworkPolicy, 2, data), 1)
        << "delivered, but another code";
    drain();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(qpc_dictionary_get_uint64(received[0], "type"), 22u);
    EXPECT_EQ(qpc_dictionary_get_uint64(received[0], "pid"), 733u);
    EXPECT_EQ(qpc_dictionary_get_uint64(received[0], "endpoint_id"), 3u);
    EXPECT_EQ(qpc_dictionary_get_uuid(received[0], "uuid")[15], 0xAF);
}

class OpportunisticWithHelperTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        kestros::qpc::testing::useInProcessTransport(true);
        PeerIdentity id = kestros::qpc::testing::selfIdentity();
        id.entitlements = kestros::plist::Value::dictionary(
            {{kestros::tools::kMesholdPrivilegedEntitlement, kestros::plist::Value(true)}});
        helper = kestros::tools::MesholdPrivilegedHelper::start();
        ASSERT_NE(helper, nullptr);
        kestros::qpc::testing::setNextClientIdentity(id);
    }
    void TearDown() override {
        opportunistic_interface_reset_for_testing();
        if (helper) helper->stop();
        helper.reset();
        kestros::qpc::testing::useInProcessTransport(false);
        ThreadedDeviceTest::TearDown();
    }
    std::shared_ptr<kestros::tools::MesholdPrivilegedHelper> helper;
};

TEST_F(OpportunisticWithHelperTest, TheHelperSwitchesTheInterfaceAndCountsItsUsers) {
    const uint32_t en0 = interface_index_for_name("en0");
    ASSERT_NE(en0, 0u);
    uint64_t inUse = 0;
    // No broker here: the records are keyed by whatever client is given.
    ASSERT_TRUE(opportunistic_interface_add(nullptr, int32_t(en0), true, &inUse));
    EXPECT_EQ(inUse, 1u) << "the helper's count of users of en0";
    EXPECT_TRUE(opportunistic_interface_in_use(int32_t(en0)));
    ASSERT_TRUE(opportunistic_interface_add(nullptr, int32_t(en0), false, nullptr));
    EXPECT_FALSE(opportunistic_interface_in_use(0));
    EXPECT_GE(helper->requestsHandled(), 2u);
}

}  // namespace
