#include <gtest/gtest.h>

#include "QRM/Modules/Nimbrel/NimbrelConfigSync.h"
#include "QRM/Modules/Nimbrel/tests/SyncTestSupport.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;
namespace cloudkv = kestros::cloudkv;

class NimbrelConfigSyncTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
        storeA = cloudkv::KeyValueStore::open(root() / "account.kvs");
        storeB = cloudkv::KeyValueStore::open(root() / "account.kvs");
        a = NimbrelConfigSync::create(storeA);
        b = NimbrelConfigSync::create(storeB);
        a->startSync(queue, [this](const SyncRecords& r, const SyncKeys& k) { atA.push_back({r, k}); });
        b->startSync(queue, [this](const SyncRecords& r, const SyncKeys& k) { atB.push_back({r, k}); });
    }
    void TearDown() override {
        a.reset();
        b.reset();
        DeviceTest::TearDown();
    }
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("PhoneServicesControl");
    std::shared_ptr<PhoneServicesLogCapture> psLog;
    std::shared_ptr<cloudkv::KeyValueStore> storeA, storeB;
    std::unique_ptr<NimbrelConfigSync> a, b;
    std::vector<ReceivedUpdate> atA, atB;
};

TEST_F(NimbrelConfigSyncTest, AWriteOnOneDeviceReachesTheOtherAsAChange) {
    a->update("phone.services.1", Value::dictionary({{"ver", "1.0"}}));
    a->updateComplete();
    drain();
    ASSERT_EQ(atB.size(), 1u);
    EXPECT_EQ(atB[0].keys, Value::array({"phone.services.1"}));
    EXPECT_TRUE(atB[0].records->contains("phone.services.1"));
    EXPECT_TRUE(atA.empty());
    drain();
    EXPECT_TRUE(psLog->contains("updateNimbrelKey, add:'" + syncLogName("phone.services.1") + "'"));
    drain();
    EXPECT_TRUE(psLog->contains("updateNimbrelComplete, result:succeed"));
    a->update("phone.services.1", std::nullopt);
    a->updateComplete();
    drain();
    ASSERT_EQ(atB.size(), 2u);
    EXPECT_FALSE(atB[1].records->contains("phone.services.1")) << "gone from the store: a removal";
}

TEST_F(NimbrelConfigSyncTest, ChangeNotificationsByReason) {
    storeB->setObject("a", Value(1));
    storeB->setObject("b", Value(2));
    struct Case {
        const char* name;
        Value info;
        bool delivered;
        const char* logged;
    };
    Case cases[] = {
        {"initial sync", Value::dictionary({{cloudkv::kChangeReasonKey, 1}, {cloudkv::kChangedKeysKey, Value::array({"a"})}}),
         true, "storeDidChange, reason for change: 1"},
        {"no user info", Value::dictionary({}), false, "storeDidChange, empty userInfo dictionary - skip update"},
        {"no reason", Value::dictionary({{cloudkv::kChangedKeysKey, Value::array({"a"})}}), false,
         "storeDidChange, reason could not be determined - skip update"},
        {"quota", Value::dictionary({{cloudkv::kChangeReasonKey, 2}}), false, "QuotaViolationChange, not implemented"},
        {"account", Value::dictionary({{cloudkv::kChangeReasonKey, 3}}), false, "AccountChange, not implemented"},
        {"unknown", Value::dictionary({{cloudkv::kChangeReasonKey, 9}}), false, "unknown reason for change 9 - skip update"},
    };
    for (auto& c : cases) {
        atB.clear();
        storeB->postChange(c.info);
        drain();
        EXPECT_EQ(atB.size(), c.delivered ? 1u : 0u) << c.name;
        drain();
        EXPECT_TRUE(psLog->contains(c.logged)) << c.name;
    }
    storeB->postChange(Value::dictionary({{cloudkv::kChangeReasonKey, 1}, {cloudkv::kChangedKeysKey, Value::array({"a"})}}));
    drain();
    ASSERT_EQ(atB.size(), 1u);
    EXPECT_EQ(atB[0].records, Value::dictionary({{"a", 1}, {"b", 2}}));
    EXPECT_EQ(atB[0].keys, Value::array({"a"}));
}

TEST_F(NimbrelConfigSyncTest, ForcedCleanUpTellsTheOwnerFirstAndReverseUpdateIsASnapshot) {
    a->forceCleanUp();
    drain();
    EXPECT_TRUE(atA.empty()) << "nothing to clean";
    a->update("a", Value(1));
    a->updateComplete();
    drain();
    a->forceCompleteReverseUpdate();
    drain();
    ASSERT_EQ(atA.size(), 1u);
    EXPECT_EQ(atA[0].records, Value::dictionary({{"a", 1}}));
    EXPECT_FALSE(atA[0].keys) << "a full snapshot";
    atA.clear();
    a->forceCleanUp();
    drain();
    ASSERT_FALSE(atA.empty());
    EXPECT_FALSE(atA[0].records);
    EXPECT_EQ(atA[0].keys, Value::array({"a"}));
    EXPECT_EQ(storeA->dictionaryRepresentation().size(), 0u);
    drain();
    EXPECT_TRUE(psLog->contains("forceCleanUp complete (1)"));
}

}  // namespace
