// The raw sync-trigger service: what its messages read as, and what the daemon does with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/af/AFServices.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/BackgroundTaskAgent.h"
#include "kestros/qpc/Testing.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDDaemon.h"
#include "velorad/Daemon/VLDSyncTriggerMessage.h"

namespace {

namespace af = kestros::af;
namespace q = kestros::qpc;
using kestros::plist::Value;

q::qpc_object_t message(std::initializer_list<std::pair<const char*, q::qpc_object_t>> entries) {
    auto d = q::qpc_dictionary_create();
    for (const auto& [k, v] : entries) q::qpc_dictionary_set_value(d, k, v);
    return d;
}

TEST(SyncTriggerMessageTest, ReadsKnownMessagesAndRefusesTheRest) {
    struct Case {
        const char* what = nullptr;
        q::qpc_object_t input{};
        std::optional<VLDSyncTriggerMessage::Kind> kind{};  // none: refused
        int64_t errorCode = 0;
        std::optional<std::string> reason{};
        std::optional<uint64_t> machTime{};
    };
    using K = VLDSyncTriggerMessage::Kind;
    const Case cases[] = {
        {"sync with a reason", message({{"name", q::qpc_string_create("sync_now")}, {"sync_reason", q::qpc_string_create("t")}}),
         K::SyncNow, 0, "t", std::nullopt},
        {"sync without a reason", message({{"name", q::qpc_string_create("sync_now")}}), K::SyncNow, 0, std::nullopt, std::nullopt},
        {"sync with a reason of another type", message({{"name", q::qpc_string_create("sync_now")}, {"sync_reason", q::qpc_int64_create(4)}}),
         K::SyncNow, 0, std::nullopt, std::nullopt},
        {"defrost", message({{"name", q::qpc_string_create("defrost")}, {"mach_time", q::qpc_uint64_create(77)}}), K::Defrost, 0,
         std::nullopt, 77},
        {"defrost with a signed time", message({{"name", q::qpc_string_create("defrost")}, {"mach_time", q::qpc_int64_create(77)}}),
         K::Defrost, 0, std::nullopt, std::nullopt},
        {"nameless", message({{"sync_reason", q::qpc_string_create("t")}}), std::nullopt, kVLDSyncTriggerNameless},
        {"name of another type", message({{"name", q::qpc_int64_create(1)}}), std::nullopt, kVLDSyncTriggerNameless},
        {"unknown name", message({{"name", q::qpc_string_create("erase_all")}}), std::nullopt, kVLDSyncTriggerUnknownName},
        {"not a dictionary", q::qpc_string_create("sync_now"), std::nullopt, kVLDSyncTriggerNotADictionary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = VLDSyncTriggerMessage::from(c.input);
        if (!c.kind) {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error().domain(), kVLDSyncTriggerErrorDomain);
            EXPECT_EQ(m.error().code(), c.errorCode);
            continue;
        }
        ASSERT_TRUE(m);
        EXPECT_EQ(m->kind, *c.kind);
        EXPECT_EQ(m->syncReason, c.reason);
        EXPECT_EQ(m->machTime, c.machTime);
    }
}

class SyncTriggerServiceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        q::testing::useInProcessTransport(true);
        // Jobs wait for the network, so that the test sees what was added.
        q::bta::setNetworkAvailable(false);
        VLDDaemon::sharedDaemon()._daemonDidLaunch();
        drain();
    }
    void TearDown() override {
        for (auto& p : peers_) q::qpc_connection_cancel(p);
        drain();
        peers_.clear();
        q::testing::useInProcessTransport(false);
        DeviceTest::TearDown();
    }
    q::qpc_connection_t peer(bool entitled) {
        q::PeerIdentity identity = q::testing::selfIdentity();
        identity.pid = 5151;
        identity.program = "syncrequester";
        identity.entitlements = entitled ? Value::dictionary({{af::kAssistantSyncTriggerEntitlement, Value(true)}}) : Value::dictionary({});
        q::testing::setNextClientIdentity(identity);
        auto c = q::qpc_connection_create_mach_service(af::kAssistantSyncTriggerServiceName, nullptr, 0);
        auto events = events_;
        q::qpc_connection_set_event_handler(c, [events](q::qpc_object_t e) { events->push_back(e); });
        q::qpc_connection_resume(c);
        peers_.push_back(c);
        drain();
        return c;
    }
    void send(const q::qpc_connection_t& c, const q::qpc_object_t& m) {
        q::qpc_connection_send_message(c, m);
        drain();
    }
    bool logged(const std::string& text) {
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    static std::vector<std::string> jobs() { return q::bta::jobNames(kVLDBackgroundTaskAgentClientName); }

    std::vector<q::qpc_connection_t> peers_;
    std::shared_ptr<std::vector<q::qpc_object_t>> events_ = std::make_shared<std::vector<q::qpc_object_t>>();
};

TEST_F(SyncTriggerServiceTest, SyncNowAddsTheSyncJobWithItsReason) {
    auto c = peer(true);
    send(c, message({{"name", q::qpc_string_create("sync_now")}, {"sync_reason", q::qpc_string_create("t")}}));
    EXPECT_TRUE(logged("Scheduling sync job for reason t"));
    ASSERT_EQ(jobs(), std::vector<std::string>{kVLDSyncJobName});
    auto criteria = q::bta::copyJobCriteria(kVLDBackgroundTaskAgentClientName, kVLDSyncJobName);
    EXPECT_STREQ(q::qpc_dictionary_get_string(criteria, q::bta::kBTAUserContext), "t");
    EXPECT_TRUE(q::qpc_dictionary_get_bool(criteria, q::bta::kBTANetworkRequired));
    EXPECT_EQ(q::qpc_dictionary_get_int64(criteria, q::bta::kBTAPowerOptimizationLevel), 2);
}

TEST_F(SyncTriggerServiceTest, UnknownAndNamelessMessagesAreDroppedAndLogged) {
    auto c = peer(true);
    send(c, message({{"sync_reason", q::qpc_string_create("t")}}));
    send(c, message({{"name", q::qpc_string_create("erase_all")}}));
    EXPECT_TRUE(logged("Unexpected nameless message on sync connection"));
    EXPECT_TRUE(logged("Unexpected message on sync connection erase_all"));
    EXPECT_TRUE(jobs().empty());
    // The connection still serves.
    send(c, message({{"name", q::qpc_string_create("sync_now")}}));
    EXPECT_EQ(jobs(), std::vector<std::string>{kVLDSyncJobName});
}

TEST_F(SyncTriggerServiceTest, APeerThatGoesAwayIsLetGoAndLogged) {
    auto c = peer(true);
    q::qpc_connection_cancel(c);
    drain();
    EXPECT_TRUE(logged("Sync peer shutting down due to"));
    // The service still takes new peers.
    send(peer(true), message({{"name", q::qpc_string_create("sync_now")}}));
    EXPECT_EQ(jobs(), std::vector<std::string>{kVLDSyncJobName});
}

TEST_F(SyncTriggerServiceTest, APeerWithoutTheEntitlementIsCutOffAndLogged) {
    auto c = peer(false);
    send(c, message({{"name", q::qpc_string_create("sync_now")}}));
    EXPECT_TRUE(logged("no '" + std::string(af::kAssistantSyncTriggerEntitlement) + "' entitlement for connection"));
    EXPECT_TRUE(jobs().empty());
    bool sawError = false;
    for (const auto& e : *events_) sawError = sawError || q::qpc_get_type(e) == q::QPC_TYPE_ERROR;
    EXPECT_TRUE(sawError);
}

}  // namespace
