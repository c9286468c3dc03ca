#include <gtest/gtest.h>

#include "QRM/Modules/Nimbrel/LKSConfigSync.h"
#include "QRM/Modules/Nimbrel/tests/SyncTestSupport.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "kestros/lks/Fabric.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;
namespace lks = kestros::lks;

const char kService[] = "com.quillon.private.alvorn.drumvel.settings";

class LKSConfigSyncTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
        phone = *lks::Endpoint::attach({"PHONE-1", "Phone", "Phone14,2", "acct", true});
        watch = *lks::Endpoint::attach({"WATCH-1", "Watch", "Watch5,1", "acct", false});
    }
    void TearDown() override {
        phoneSync.reset();
        watchSync.reset();
        phone.reset();
        watch.reset();
        DeviceTest::TearDown();
    }
    void start() {
        phoneSync = LKSConfigSync::create(kService, "[w]", nullptr, phone);
        watchSync = LKSConfigSync::create(kService, "[w]", nullptr, watch);
        phoneSync->startSync(queue, [this](const SyncRecords& r, const SyncKeys& k) { atPhone.push_back({r, k}); });
        watchSync->startSync(queue, [this](const SyncRecords& r, const SyncKeys& k) { atWatch.push_back({r, k}); });
        drain();
    }
    std::optional<Value> persistedDevices() {
        return kestros::prefs::copyValue(std::string(kService) + ".devices", kDeviceSpecificNoBackupDomain,
                                         kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    }
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("PhoneServicesControl");
    std::shared_ptr<PhoneServicesLogCapture> psLog;
    lks::EndpointPtr phone, watch;
    std::unique_ptr<LKSConfigSync> phoneSync, watchSync;
    std::vector<ReceivedUpdate> atPhone, atWatch;
};

TEST_F(LKSConfigSyncTest, RecordsAndRemovalsReachThePeerWithoutValuesInTheLog) {
    start();
    EXPECT_EQ(watchSync->copyVantleDeviceID(), "PHONE-1");
    EXPECT_FALSE(phoneSync->copyVantleDeviceID());
    phoneSync->update("secret.ABC", Value::data({0xde, 0xad, 0xbe, 0xef}));
    phoneSync->update("phone.services.ABC", std::nullopt);
    drain();
    ASSERT_EQ(atWatch.size(), 2u);
    EXPECT_EQ(atWatch[0].keys, Value::array({"secret.ABC"}));
    EXPECT_EQ(atWatch[0].records->getData("secret.ABC"), (kestros::plist::Bytes{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(atWatch[1].keys, Value::array({"phone.services.ABC"}));
    EXPECT_FALSE(atWatch[1].records->contains("phone.services.ABC")) << "the marker reads as a removal";
    drain();
    EXPECT_TRUE(psLog->contains("'" + syncLogName("secret.ABC") + "'"));
    EXPECT_FALSE(psLog->contains("secret.ABC")) << "keys are logged without their identifiers";
    for (auto& line : psLog->lines()) {
        EXPECT_EQ(line.find("de ad"), std::string::npos) << line;
        EXPECT_EQ(line.find("deadbeef"), std::string::npos) << line;
        EXPECT_EQ(line.find("3q2+7w"), std::string::npos) << line;  // the bytes in Base64
    }
}

TEST_F(LKSConfigSyncTest, StringValuesOfAReceivedMessageAreRemovals) {
    start();
    auto service = lks::Service::create(kService, phone);
    ASSERT_TRUE(service->sendMessage(Value::dictionary({{"a", Value::dictionary({{"x", 1}})}, {"b", "DeleteKey"}, {"c", "other"}}),
                                     nullptr, {"device:WATCH-1"}, 200, Value(), nullptr, nullptr));
    drain();
    ASSERT_EQ(atWatch.size(), 1u);
    EXPECT_EQ(atWatch[0].records, Value::dictionary({{"a", Value::dictionary({{"x", 1}})}}));
    EXPECT_EQ(atWatch[0].keys, Value::array({"a", "b", "c"}));
}

TEST_F(LKSConfigSyncTest, NewDeviceGetsTheBootstrapOnceAndIsRemembered) {
    start();
    phoneSync->setBootstrapInformation(Value::dictionary({{"phone.services.1", Value::dictionary({{"ver", "1.0"}})}}));
    drain();
    ASSERT_EQ(atWatch.size(), 1u);
    EXPECT_EQ(atWatch[0].keys, Value::array({"phone.services.1"}));
    EXPECT_EQ(persistedDevices(), Value::array({"WATCH-1"}));
    // A device-set change does not send it again.
    auto tablet = *lks::Endpoint::attach({"TABLET-1", "Tablet", "Pad1,1", "acct", false});
    auto tabletSync = LKSConfigSync::create(kService, "[w]", nullptr, tablet);
    std::vector<ReceivedUpdate> atTablet;
    tabletSync->startSync(queue, [&](const SyncRecords& r, const SyncKeys& k) { atTablet.push_back({r, k}); });
    drain();
    EXPECT_EQ(atWatch.size(), 1u);
    EXPECT_EQ(atTablet.size(), 1u);
    EXPECT_EQ(persistedDevices(), Value::array({"WATCH-1", "TABLET-1"}));
    drain();
    EXPECT_TRUE(psLog->contains(" New bootstrapped device detected!"));
    tabletSync.reset();
}

TEST_F(LKSConfigSyncTest, FailedSendReBootstrapsAtTheNextDeviceChange) {
    start();
    phoneSync->setBootstrapInformation(Value::dictionary({{"a", Value::dictionary({})}}));
    drain();
    ASSERT_EQ(atWatch.size(), 1u);
    lks::Fabric::shared()->failNextSends("WATCH-1", 1);
    phoneSync->update("b", Value::dictionary({{"n", 2}}));
    drain();
    EXPECT_FALSE(persistedDevices()) << "an update while bootstrapping makes every device new again";
    EXPECT_EQ(atWatch.size(), 1u);
    // The watch leaves and comes back: it gets the whole bootstrap, which holds b.
    watchSync.reset();
    watch->detach();
    drain();
    watch = *lks::Endpoint::attach({"WATCH-2", "Watch", "Watch5,1", "acct", false});
    watchSync = LKSConfigSync::create(kService, "[w]", nullptr, watch);
    atWatch.clear();
    watchSync->startSync(queue, [this](const SyncRecords& r, const SyncKeys& k) { atWatch.push_back({r, k}); });
    drain();
    ASSERT_EQ(atWatch.size(), 1u);
    EXPECT_EQ(atWatch[0].keys, Value::array({"a", "b"}));
}

TEST_F(LKSConfigSyncTest, EmptyBootstrapMarksDevicesWithoutSending) {
    start();
    phoneSync->setBootstrapInformation(Value::dictionary({}));
    drain();
    EXPECT_TRUE(atWatch.empty());
    EXPECT_EQ(persistedDevices(), Value::array({"WATCH-1"}));
}

TEST_F(LKSConfigSyncTest, BootstrapBeforeStartIsAppliedOnceStarted) {
    phoneSync = LKSConfigSync::create(kService, "[w]", nullptr, phone);
    phoneSync->setBootstrapInformation(Value::dictionary({{"first", Value::dictionary({})}}));
    phoneSync->setBootstrapInformation(Value::dictionary({{"second", Value::dictionary({})}}));
    watchSync = LKSConfigSync::create(kService, "[w]", nullptr, watch);
    watchSync->startSync(queue, [this](const SyncRecords& r, const SyncKeys& k) { atWatch.push_back({r, k}); });
    phoneSync->startSync(queue, [this](const SyncRecords& r, const SyncKeys& k) { atPhone.push_back({r, k}); });
    drain();
    ASSERT_EQ(atWatch.size(), 1u);
    EXPECT_EQ(atWatch[0].keys, Value::array({"second"}));
}

TEST_F(LKSConfigSyncTest, RejectsWhatItCannotUse) {
    start();
    auto service = lks::Service::create(kService, phone);
    // Data that is no keyed archive of a dictionary.
    ASSERT_TRUE(service->sendData({1, 2, 3}, {"device:WATCH-1"}, 200, Value(), nullptr, nullptr));
    // A keyed archive of a dictionary is an update.
    auto archived = *kestros::plist::archivedData(Value::dictionary({{"k", Value::dictionary({})}}));
    ASSERT_TRUE(service->sendData(archived, {"device:WATCH-1"}, 200, Value(), nullptr, nullptr));
    drain();
    drain();
    EXPECT_TRUE(psLog->contains("  -- data could not be decoded! Dropping!"));
    ASSERT_EQ(atWatch.size(), 1u);
    EXPECT_EQ(atWatch[0].keys, Value::array({"k"}));
    // A message for a device nobody has.
    phoneSync->sendMessageToDevice(std::string("NOBODY"), "individualSecret", Value::data({1}));
    drain();
    EXPECT_TRUE(psLog->contains(" No destination found for message 'individualSecret' to device: " + syncLogName("NOBODY")));
    // An update with nobody connected is not sent.
    watchSync.reset();
    watch->detach();
    drain();
    phoneSync->update("x", Value::dictionary({}));
    drain();
    EXPECT_TRUE(psLog->contains(" Skipping update because no devices were specified."));
}

}  // namespace

namespace {

// The paired-only records: a command from the paired phone goes through; the same from another
// device of the account is dropped, and the rest of its message still arrives.
TEST_F(LKSConfigSyncTest, PairedOnlyRecordsComeOnlyFromThePairedDevice) {
    auto tablet = *lks::Endpoint::attach({"TABLET-1", "Tablet", "Pad1,1", "acct", false});
    phoneSync = LKSConfigSync::create(kService, "[w]", nullptr, phone);
    watchSync = LKSConfigSync::create(kService, "[w]", nullptr, watch);
    auto tabletSync = LKSConfigSync::create(kService, "[w]", nullptr, tablet);
    watchSync->setPairedDeviceOnlyPrefix("message.");
    watchSync->setPairedDeviceOnlyPrefix("secret.");
    watchSync->startSync(queue, [this](const SyncRecords& r, const SyncKeys& k) { atWatch.push_back({r, k}); });
    phoneSync->startSync(queue, [](const SyncRecords&, const SyncKeys&) {});
    tabletSync->startSync(queue, [](const SyncRecords&, const SyncKeys&) {});
    drain();
    const Value command = Value::dictionary({{"cmd", Value(std::string("dumpState"))}});

    tabletSync->update("message.", command);
    drain();
    EXPECT_TRUE(atWatch.empty()) << "not from the paired phone";
    EXPECT_TRUE(psLog->contains("'message.' from a device that is not the paired one: dropped"));

    tabletSync->update("device.TABLET-1", Value::dictionary({{"enable", Value(true)}}));
    drain();
    ASSERT_EQ(atWatch.size(), 1u) << "other records of the account still arrive";

    phoneSync->update("message.", command);
    drain();
    ASSERT_EQ(atWatch.size(), 2u);
    EXPECT_EQ(atWatch[1].keys, Value::array({"message."}));

    // Each prefix counts: an account secret too comes only from the paired phone.
    tabletSync->update("secret.acct", Value::data({7}));
    drain();
    EXPECT_EQ(atWatch.size(), 2u);
    EXPECT_TRUE(psLog->contains("'" + syncLogName("secret.acct") + "' from a device that is not the paired one: dropped"));
    phoneSync->update("secret.acct", Value::data({7}));
    drain();
    ASSERT_EQ(atWatch.size(), 3u);
    EXPECT_EQ(atWatch[2].keys, Value::array({"secret.acct"}));
    tabletSync.reset();
    tablet.reset();
}

}  // namespace
