// The interface-settings check with the daemon's own privileged helper: cellular interfaces that
// appear or change are sent to it by name.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "InterfaceManagerTestSupport.h"
#include "PrivilegedHelper.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/NWInterface.h"
#include "kestros/net/SimulatedNetwork.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "meshold/Core/meshold_privileged.h"
#include "meshold/InterfaceManager/NETInterfaceManager.h"
#include "meshold/Interfaces/opportunistic_interface.h"
#include "meshold/Pvn/pvn.h"

namespace {

using namespace kestros::qpc;
namespace net = kestros::net;

// Runs the manager against a real helper started inside the test process. The tests judge the
// manager by the requests the helper recorded, so what counts is what was sent, not what the
// manager meant to send.
class InterfaceSettingsCheckTest : public kestros::testing::ThreadedDeviceTest {
protected:
    void SetUp() override {
        ThreadedDeviceTest::SetUp();
        // The transport is switched before the helper starts and switched back after it has
        // stopped, so the helper lives entirely within the in-process transport.
        kestros::qpc::testing::useInProcessTransport(true);
        PeerIdentity id = kestros::qpc::testing::selfIdentity();
        // Replaces the entitlements of this process's own identity with a dictionary holding just
        // the helper's entitlement. The identity is handed over last, once the helper is known to
        // run.
        id.entitlements = kestros::plist::Value::dictionary(
            {{kestros::tools::kMesholdPrivilegedEntitlement, kestros::plist::Value(true)}});
        helper = kestros::tools::MesholdPrivilegedHelper::start();
        ASSERT_NE(helper, nullptr);
        kestros::qpc::testing::setNextClientIdentity(id);
    }
    void TearDown() override {
        // A failed ASSERT in SetUp skips the test body but still runs TearDown, so the helper can
        // be null here.
        if (helper) helper->stop();
        helper.reset();
        kestros::qpc::testing::useInProcessTransport(false);
        ThreadedDeviceTest::TearDown();
    }
    // The names of every check the helper got, one text per request.
    std::vector<std::string> checks() {
        // Names within one request are joined by commas and requests stay separate elements: two
        // requests for pdp_ip0 give {"pdp_ip0", "pdp_ip0"}, while one request naming it twice
        // would give {"pdp_ip0,pdp_ip0"}.
        std::vector<std::string> out;
        for (const auto& r : helper->requests()) {
            // The same helper also receives other request types, such as the opportunistic switch,
            // and these must not be counted as checks.
            if (qpc_dictionary_get_uint64(r, "type") != kMesholdPrivilegedCheckInterfaceSettings) continue;
            auto names = qpc_dictionary_get_value(r, "interface_name_array");
            std::string text;
            for (size_t i = 0; i < qpc_array_get_count(names); ++i)
                text += std::string(i ? "," : "") + qpc_string_get_string_ptr(qpc_array_get_value(names, i));
            out.push_back(text);
        }
        return out;
    }
    std::shared_ptr<kestros::tools::MesholdPrivilegedHelper> helper;
};

TEST_F(InterfaceSettingsCheckTest, AddedAndChangedCellularInterfacesAreChecked) {
    auto m = NETInterfaceManager::sharedInterfaceManager();
    ASSERT_NE(m, nullptr);
    // No change has been notified yet: getting the shared manager is enough to cause the first
    // check. The later expectations count on from this one.
    EXPECT_EQ(checks(), (std::vector<std::string>{"pdp_ip0"})) << "an added cellular interface is checked too";

    net::InterfaceAttributes wifi;
    wifi.type = net::kNWInterfaceTypeWiFi;
    wifi.eligibleForNAT64 = true;
    net::setSimulatedInterfaceAttributes(net::interfaceIndex("en0"), wifi);
    m->notifyNetworkChangeWithCoalescing(false);
    EXPECT_EQ(checks().size(), 1u) << "a Wi-Fi change is not sent";

    net::InterfaceAttributes cellular;
    cellular.type = net::kNWInterfaceTypeCellular;
    cellular.eligibleForNAT64 = true;
    net::setSimulatedInterfaceAttributes(net::interfaceIndex("pdp_ip0"), cellular);
    m->notifyNetworkChangeWithCoalescing(false);
    // The list is cumulative: the first element is the check from the manager's creation, the
    // second comes from this change. The Wi-Fi change in between left no element.
    EXPECT_EQ(checks(), (std::vector<std::string>{"pdp_ip0", "pdp_ip0"}));
}

// A new network behind the same cellular interface changes only its signature: one changed
// record, and the interface's settings are checked again.
TEST_F(InterfaceSettingsCheckTest, ASignatureChangeAloneIsOneChangedRecordAndACheck) {
    auto m = NETInterfaceManager::sharedInterfaceManager();
    ASSERT_NE(m, nullptr);
    // The handler is registered after the manager exists, so the interfaces found at its creation
    // are not among the recorded calls.
    auto h = std::make_shared<RecordingHandler>();
    m->registerChangeHandler(h);
    const uint32_t pdp = net::interfaceIndex("pdp_ip0");
    // The empty signature is the baseline; without it the later comparison would not prove that
    // the signature changed.
    EXPECT_EQ(m->getNetworkInterfaceFromIndex(pdp)->internalInterface()->signature, "");

    using kestros::plist::Value;
    // Two store entries work together: the global one puts service S-cell in the service order,
    // and the service's IPv4 state ties it to pdp_ip0 and carries the signature.
    const auto order = net::DynamicStoreKeyCreateNetworkGlobalEntity(net::kDynamicStoreDomainSetup, net::kEntityIPv4);
    const auto key = net::DynamicStoreKeyCreateNetworkServiceEntity(net::kDynamicStoreDomainState, "S-cell", "IPv4");
    net::DynamicStore::setValue(order, Value::dictionary({{net::kPropServiceOrder, Value::array({Value("S-cell")})}}));
    net::DynamicStore::setValue(key, Value::dictionary({{net::kPropAddresses, Value::array({Value("10.64.0.9")})},
                                                        {net::kPropInterfaceName, Value("pdp_ip0")},
                                                        {net::kPropNetworkSignature, Value("IPv4.Cell=Brennmark")}}));
    // The order matters: the clock moves on so that the store's change falls at a later machine
    // time, pvn_callback follows, and the manager is notified last, when the new signature can be
    // read.
    clock().advance(std::chrono::milliseconds(1));
    pvn_callback();
    m->notifyNetworkChangeWithCoalescing(false);
    // The keys are removed before the assertions, because a failing ASSERT returns at once and
    // would leave them in the store for the next test.
    net::DynamicStore::removeValue(key);
    net::DynamicStore::removeValue(order);

    ASSERT_EQ(h->calls.size(), 1u);
    EXPECT_EQ(RecordingHandler::summary(h->calls[0]), (std::vector<std::string>{"~pdp_ip0"}));
    // The store no longer holds the signature at this point. The value comes from the manager's
    // record, which was built before the keys were removed and has not been notified since.
    EXPECT_EQ(m->getNetworkInterfaceFromIndex(pdp)->internalInterface()->signature, "IPv4.Cell=Brennmark");
    EXPECT_EQ(checks(), (std::vector<std::string>{"pdp_ip0", "pdp_ip0"}));
    m->unregisterChangeHandler(h);
}

// A client that holds en0's opportunistic mode off marks en0's object, and only en0's.
TEST_F(InterfaceSettingsCheckTest, AnOpportunisticClientMarksItsInterface) {
    auto m = NETInterfaceManager::sharedInterfaceManager();
    ASSERT_NE(m, nullptr);
    const uint32_t en0 = net::interfaceIndex("en0");
    // The record knows a client only by identity: any owner stands in for one.
    auto owner = std::make_shared<int>(0);
    // The aliasing constructor shares the ownership of owner but points to null. That is enough
    // because the records compare clients with owner_before, which looks at the control block;
    // nothing may dereference this client.
    std::shared_ptr<NETClient> client(owner, static_cast<NETClient*>(nullptr));
    ASSERT_TRUE(opportunistic_interface_add(client, int32_t(en0), true, nullptr));
    m->notifyNetworkChangeWithCoalescing(false);
    auto wifi = m->getNetworkInterfaceFromIndex(en0);
    ASSERT_NE(wifi, nullptr);
    // The mark is read from an object fetched after the notification, as the manager takes up the
    // client's request when it rebuilds.
    EXPECT_TRUE(wifi->internalInterface()->prohibitOpportunistic);
    EXPECT_NE(wifi->privateDescription().find(", no opportunistic"), std::string::npos) << wifi->privateDescription();
    EXPECT_FALSE(m->getNetworkInterfaceFromName(std::string("pdp_ip0"))->internalInterface()->prohibitOpportunistic);

    ASSERT_TRUE(opportunistic_interface_add(client, int32_t(en0), false, nullptr));
    m->notifyNetworkChangeWithCoalescing(false);
    // The object is looked up again, since the pointer in wifi was taken before this second
    // rebuild.
    EXPECT_FALSE(m->getNetworkInterfaceFromIndex(en0)->internalInterface()->prohibitOpportunistic);
    // The records are static and outlive the fixture, so they are emptied for the tests that
    // follow.
    opportunistic_interface_reset_for_testing();
}

// The connection library looks interfaces up from its own queues while the main queue rebuilds.
TEST_F(InterfaceSettingsCheckTest, LookupsFromOtherThreadsSeeWholeLists) {
    auto m = NETInterfaceManager::sharedInterfaceManager();
    ASSERT_NE(m, nullptr);
    const uint32_t en0 = net::interfaceIndex("en0");
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    // The reader counts misses in an atomic instead of asserting on its own thread. The two calls
    // with discarded results are there to overlap with the rebuild; their answers are not
    // compared.
    std::thread reader([&] {
        while (!stop) {
            auto found = net::nw_interface_copy_for_index(en0);
            if (!found || found->name != "en0") ++misses;
            (void)m->getNetworkInterfaceFromName(std::string("en0"));
            (void)m->privateDescription();
        }
    });
    // NAT64 eligibility alternates, true for i = 0, false for i = 1 and so on, so each round
    // differs from the one before it and gives the manager a real change to handle.
    for (int i = 0; i < 50; ++i) {
        net::InterfaceAttributes a;
        a.type = net::kNWInterfaceTypeWiFi;
        a.eligibleForNAT64 = i % 2 == 0;
        net::setSimulatedInterfaceAttributes(en0, a);
        m->notifyNetworkChangeWithCoalescing(false);
    }
    // The flag must be set before join, or the reader would loop for ever. The count is read after
    // join, when no more misses can be added.
    stop = true;
    reader.join();
    EXPECT_EQ(misses.load(), 0);
}

}  // namespace
