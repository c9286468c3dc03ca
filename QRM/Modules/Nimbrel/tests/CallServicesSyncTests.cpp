#include <gtest/gtest.h>

#include "QRM/Modules/Nimbrel/CallServicesSyncBase.h"
#include "QRM/Modules/Nimbrel/tests/SyncTestSupport.h"
#include "QRM/Modules/PhoneServices/tests/PhoneServicesTestSupport.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/testing/ExpectAssertion.h"

namespace {

using kestros::plist::Value;

class CallServicesSyncTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        FNKLogServer::instance();
        drain();
        psLog = capturePhoneServicesLog();
    }
    SyncCallback recorder() {
        return [this](const SyncRecords& r, const SyncKeys& k) { received.push_back({r, k}); };
    }
    kestros::dispatch::QueuePtr queue = kestros::dispatch::Queue::createSerial("PhoneServicesControl");
    std::vector<ReceivedUpdate> received;
    std::shared_ptr<PhoneServicesLogCapture> psLog;
};

TEST_F(CallServicesSyncTest, DualForwardsChangedKeysWithRemovalsAndOneComplete) {
    auto first = std::make_unique<RecordingTransport>();
    auto second = std::make_unique<RecordingTransport>();
    first->name = "LKS";
    second->name = "KVS";
    auto firstLog = first->log, secondLog = second->log;
    auto dual = DariZudazuziRualSync::create(std::move(first), std::move(second), nullptr);
    EXPECT_EQ(dual->copyName(), "Dual(LKS+KVS)");
    dual->startSync(queue, recorder());
    firstLog->callback(Value::dictionary({{"a", 1}}), Value::array({"a", "b", 7}));
    ASSERT_EQ(secondLog->updates.size(), 2u);
    EXPECT_EQ(secondLog->updates[0], (std::pair<std::string, std::optional<Value>>{"a", Value(1)}));
    EXPECT_EQ(secondLog->updates[1].first, "b");
    EXPECT_FALSE(secondLog->updates[1].second) << "a changed key without a value is a removal";
    EXPECT_EQ(secondLog->completes, 1);
    EXPECT_TRUE(firstLog->updates.empty()) << "nothing echoes back";
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].keys, Value::array({"a", "b", 7})) << "the owner gets the update as received";
    drain();
    EXPECT_TRUE(psLog->contains("Forwarded 2 record(s) to KVS"));

    // A full snapshot goes across record by record.
    secondLog->callback(Value::dictionary({{"x", 1}, {"y", 2}}), std::nullopt);
    EXPECT_EQ(firstLog->updates.size(), 2u);
    EXPECT_EQ(firstLog->completes, 1);
    // Both writes and the pending one go to the two transports.
    dual->update("z", Value(3));
    EXPECT_EQ(firstLog->updates.back().first, "z");
    EXPECT_EQ(secondLog->updates.back().first, "z");
}

TEST_F(CallServicesSyncTest, DualWhoseFilterRefusesEverythingStillTellsItsOwner) {
    auto first = std::make_unique<RecordingTransport>();
    auto second = std::make_unique<RecordingTransport>();
    second->vantle = "PHONE-1";
    auto firstLog = first->log, secondLog = second->log;
    auto dual = DariZudazuziRualSync::create(std::move(first), std::move(second),
                                             [](const std::string&, const std::optional<Value>&) { return false; });
    EXPECT_EQ(dual->copyVantleDeviceID(), "PHONE-1") << "the first has none";
    dual->startSync(queue, recorder());
    firstLog->callback(Value::dictionary({{"a", 1}}), std::nullopt);
    EXPECT_TRUE(secondLog->updates.empty());
    EXPECT_EQ(secondLog->completes, 0);
    drain();
    EXPECT_TRUE(psLog->contains("Forwarded 0 record(s) to T"));
    EXPECT_EQ(received.size(), 1u);
    // Once the dual is gone its queued callbacks do nothing.
    auto cb = firstLog->callback;
    dual.reset();
    cb(Value::dictionary({{"a", 1}}), std::nullopt);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(CallServicesSyncTest, SplitterFansOutToFilteredViewsAndStartsItsTransportOnce) {
    auto inner = std::make_unique<RecordingTransport>();
    auto log = inner->log;
    std::shared_ptr<CallServicesSyncSplitter> splitter = CallServicesSyncSplitter::create(std::move(inner), "w-aggregation");
    auto prefix = [](std::string p) {
        return [p](const std::string& k, const std::optional<Value>&) { return k.rfind(p, 0) == 0; };
    };
    auto secrets = CallServicesFilteredSync::create(splitter, "secrets", prefix("secret."));
    auto messages = CallServicesFilteredSync::create(splitter, "messages", prefix("message."));
    std::vector<ReceivedUpdate> gotSecrets, gotMessages;
    secrets->startSync(queue, [&](const SyncRecords& r, const SyncKeys& k) { gotSecrets.push_back({r, k}); });
    messages->startSync(queue, [&](const SyncRecords& r, const SyncKeys& k) { gotMessages.push_back({r, k}); });
    EXPECT_EQ(log->starts, 1);
    EXPECT_EQ(secrets->copyName(), "splitter(w-aggregation)->T(filtered:secrets)");

    log->callback(Value::dictionary({{"secret.1", Value::data({1})}, {"message.2", Value::dictionary({})}}),
                  Value::array({"secret.1", "message.2", "config"}));
    ASSERT_EQ(gotSecrets.size(), 1u);
    EXPECT_EQ(gotSecrets[0].keys, Value::array({"secret.1"}));
    EXPECT_EQ(gotSecrets[0].records->size(), 1u);
    ASSERT_EQ(gotMessages.size(), 1u);
    EXPECT_EQ(gotMessages[0].keys, Value::array({"message.2"}));

    // A full snapshot never reaches the owner of a filtered view.
    log->callback(Value::dictionary({{"secret.1", Value::data({1})}}), std::nullopt);
    EXPECT_EQ(gotSecrets.size(), 1u);
    drain();
    EXPECT_TRUE(psLog->contains("Received 0 record(s) for splitter(w-aggregation)->T(filtered:secrets) - ignored"));

    auto other = kestros::dispatch::Queue::createSerial("other");
    EXPECT_ASSERTION_FAILURE(splitter->startSync(other, recorder()), "( fQueue == queue ), function startSync");
}

TEST_F(CallServicesSyncTest, SplitterMergesBootstrapInformationKeepingEarlierValues) {
    auto inner = std::make_unique<RecordingTransport>();
    auto log = inner->log;
    auto splitter = CallServicesSyncSplitter::create(std::move(inner), "i");
    splitter->setBootstrapInformation(Value::dictionary({{"a", 1}}));
    splitter->setBootstrapInformation(Value::dictionary({{"a", 2}, {"b", 3}}));
    splitter->setBootstrapInformation(Value::dictionary({}));
    ASSERT_EQ(log->bootstraps.size(), 2u);
    EXPECT_EQ(log->bootstraps[0], Value::dictionary({{"a", 1}}));
    EXPECT_EQ(log->bootstraps[1], Value::dictionary({{"a", 1}, {"b", 3}}));
}

}  // namespace
