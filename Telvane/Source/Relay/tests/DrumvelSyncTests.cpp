// The relay record exchange: batches taken or ignored (values that do not open are ignored and the
// stored record kept), one service evaluation per batch, the own-device rule, stamped and sealed
// writes, the dump-state command and the wrist device's key filter.
#include "kestros/prefs/Preferences.h"
#include "Telvane/Source/Relay/tests/RelayTestSupport.h"

namespace {

using namespace relay_testing;
using namespace drumvel;

class SyncTest : public RelayTest {
protected:
    Value record(const char* account, int ts, std::vector<kestros::plist::Entry> extra = {}) {
        kestros::plist::Dictionary d;
        d.set(kVersionKey, "3.3");
        d.set(kStampKey, ts);
        d.set(kAccountKey, account);
        for (auto& [k, v] : extra) d.set(k, v);
        return d.freeze();
    }
    void receive(std::vector<kestros::plist::Entry> values, std::optional<std::vector<std::string>> keys = std::nullopt) {
        SyncKeys changed;
        if (keys) {
            kestros::plist::Array a;
            for (auto& k : *keys) a.append(k);
            changed = a.freeze();
        }
        model_->processNimbrelData(Value::dictionary(std::move(values)), changed);
        drain();
    }
};

TEST_F(SyncTest, TakenRecordsReachTheControlAndStore) {
    make(kDrumvelSecondaryDevice);
    const Value sealed = crypto_->seal("acct-1", record("acct-1", 5));
    receive({{"phone.services.acct-1", sealed}});
    ASSERT_EQ(model_->absorbed.size(), 1u);
    EXPECT_EQ(model_->absorbed[0].kind, 'C');
    EXPECT_EQ(model_->absorbed[0].newRecord, record("acct-1", 5));
    EXPECT_FALSE(model_->absorbed[0].oldRecord);
    EXPECT_EQ(stored("phone.services.acct-1"), sealed);
    EXPECT_EQ(model_->capabilityEvents, 1);
    EXPECT_TRUE(model_->refreshes.empty());
    EXPECT_TRUE(log_->contains("<<<<<<<  recv new [C-5] : phone.services." + redactedId("acct-1")));
    EXPECT_TRUE(log_->contains("finished processing Nimbrel data - no changes detected"));

    // The same value again: ignored, the control is not asked.
    receive({{"phone.services.acct-1", sealed}});
    EXPECT_EQ(model_->absorbed.size(), 1u);
    EXPECT_TRUE(log_->contains("ignored update phone.services." + redactedId("acct-1") + " (cannot decrypt)"));

    // An update: old and new record both given.
    const Value newer = crypto_->seal("acct-1", record("acct-1", 6));
    receive({{"phone.services.acct-1", newer}});
    ASSERT_EQ(model_->absorbed.size(), 2u);
    EXPECT_EQ(model_->absorbed[1].oldRecord, record("acct-1", 5));
    EXPECT_EQ(model_->absorbed[1].newRecord, record("acct-1", 6));
    EXPECT_FALSE(log_->contains("acct-1 "));
}

TEST_F(SyncTest, ValuesThatDoNotOpenAreIgnoredAndTheStoredRecordStays) {
    make(kDrumvelSecondaryDevice);
    const Value good = crypto_->seal("acct-1", record("acct-1", 5));
    store("assignments.acct-1", good);
    auto altered = good.dataValue();
    altered[altered.size() / 2] ^= 0x20;
    struct Case {
        const char* name;
        Value value;
    };
    const Case cases[] = {
        {"altered in transit", Value::data(altered)},
        {"sealed for another account", crypto_->seal("acct-2", record("acct-1", 9))},
        {"text", Value("DeleteKey")},
        {"not sealed at all", record("acct-1", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receive({{"assignments.acct-1", c.value}});
        EXPECT_TRUE(model_->absorbed.empty());
        EXPECT_EQ(stored("assignments.acct-1"), good);
    }
    // A removal still removes.
    receive({}, std::vector<std::string>{"assignments.acct-1"});
    ASSERT_EQ(model_->absorbed.size(), 1u);
    EXPECT_FALSE(model_->absorbed[0].newRecord);
    EXPECT_EQ(model_->absorbed[0].oldRecord, record("acct-1", 5));
    EXPECT_FALSE(stored("assignments.acct-1"));
    EXPECT_TRUE(log_->contains("<<<<<<<  recv update to remove assignments."));
}

TEST_F(SyncTest, OneServiceEvaluationPerBatch) {
    make(kDrumvelSecondaryDevice);
    model_->answers = {{"phone.services.acct-1", true}, {"device.dev-2", true}};
    receive({{"phone.services.acct-1", crypto_->seal("acct-1", record("acct-1", 1))},
             {"assignments.acct-1", crypto_->seal("acct-1", record("acct-1", 1))},
             {"device.dev-2", crypto_->seal("acct-1", record("acct-1", 1))},
             {"vvm.config.x", Value(1)},
             {"message.", Value(2)}},
            std::vector<std::string>{"phone.services.acct-1", "assignments.acct-1", "device.dev-2", "vvm.config.x",
                                     "message."});
    EXPECT_EQ(model_->absorbed.size(), 3u);
    ASSERT_EQ(model_->refreshes.size(), 1u);
    EXPECT_EQ(model_->refreshes[0], std::make_pair(false, true));
    EXPECT_EQ(model_->capabilityEvents, 0);
    EXPECT_EQ(log_->count("trigger service evaluation"), 1u);
    EXPECT_TRUE(log_->contains("changed phone.services." + redactedId("acct-1") + " trigger service evaluation"));
    EXPECT_EQ(log_->count("service evaluation required"), 1u);

    // Keys of a known prefix without an identifier.
    receive({{"phone.services.", Value(1)}, {"assignments.", Value(1)}});
    EXPECT_EQ(model_->absorbed.size(), 3u);
    EXPECT_EQ(log_->count("invalid key name"), 2u);
}

TEST_F(SyncTest, WristDeviceKeepsItsOwnDeviceRecord) {
    struct Case {
        const char* name;
        Value incoming;
        bool taken;
    };
    const Case cases[] = {
        {"carries hardware", record("acct-2", 3, {{kHardwareKey, Value("X")}}), false},
        {"same account", record("acct-1", 3, {{kEnableKey, Value(false)}}), false},
        {"another account", record("acct-2", 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(kDrumvelSecondaryDevice);
        storeSealed("device.dev-self", "acct-1", record("acct-1", 1));
        receive({{"device.dev-self", crypto_->seal("acct-1", c.incoming)}});
        EXPECT_EQ(model_->absorbed.size(), c.taken ? 1u : 0u);
        // Another device's record with hardware is taken.
        storeSealed("device.dev-other", "acct-1", record("acct-1", 1));
        receive({{"device.dev-other", crypto_->seal("acct-1", c.incoming)}});
        EXPECT_EQ(model_->absorbed.size(), c.taken ? 2u : 1u);
    }
    // On a primary the rule does not apply.
    make(kDrumvelPrimaryDevice, std::string("dev-self"));
    onQueue([&] { model_->getLocalDeviceId(); });
    drain();
    storeSealed("device.dev-self", "acct-1", record("acct-1", 1));
    receive({{"device.dev-self", crypto_->seal("acct-1", record("acct-2", 3, {{kHardwareKey, Value("X")}}))}});
    EXPECT_EQ(model_->absorbed.size(), 1u);
}

TEST_F(SyncTest, WritesAreStampedSealedStoredAndSent) {
    make(kDrumvelSecondaryDevice);
    model_->setCounter(9);
    onQueue([&] {
        model_->setValue("device.dev-self", record("acct-1", 0), false);
        model_->setValue("assignments.acct-1", Value::dictionary({{kAssignmentsKey, Value::dictionary({})}}), true);
    });
    EXPECT_EQ(model_->savedVersions, (std::vector<uint32_t>{10, 11}));
    ASSERT_EQ(recordCalls_.updates.size(), 2u);
    EXPECT_EQ(recordCalls_.completes, 1);
    auto opened = crypto_->decrypt("", recordCalls_.updates[1].second, std::string("acct-1"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->getInt(kStampKey), 11);
    EXPECT_EQ(opened->getString(kVersionKey), "3.3");
    EXPECT_EQ(stored("assignments.acct-1"), recordCalls_.updates[1].second);
    EXPECT_EQ(crypto_->decrypt("", stored("device.dev-self"), std::string("acct-1"))->getInt(kStampKey), 10);
    drain();
    EXPECT_TRUE(log_->contains(">>>>>>> send update [A-11] : assignments." + redactedId("acct-1")));

    // A removal: no counter, null to the transport.
    onQueue([&] { model_->setValue("device.dev-self", std::nullopt, false); });
    EXPECT_EQ(model_->counter(), 11u);
    EXPECT_FALSE(stored("device.dev-self"));
    EXPECT_EQ(recordCalls_.updates.back(), std::make_pair(std::string("device.dev-self"), Record()));
    drain();
    EXPECT_TRUE(log_->contains(">>>>>>> send update to remove device." + redactedId("dev-self")));

    // Without a secret nothing is written or sent in clear.
    crypto_->setActiveSecret("none");
    onQueue([&] { model_->setValue("device.dev-self", record("acct-1", 0), false); });
    EXPECT_FALSE(stored("device.dev-self"));
    EXPECT_EQ(recordCalls_.updates.size(), 3u);
}

TEST_F(SyncTest, DumpCommandCleanUpAndKeyFilter) {
    make(kDrumvelSecondaryDevice);
    messageCalls_.pairedDevice = "paired";
    onQueue([&] {
        model_->requestDumpState();  // wrist: nothing
        EXPECT_TRUE(model_->isKeyForThisDevice("device.dev-self"));
        EXPECT_TRUE(model_->isKeyForThisDevice("message."));
        EXPECT_FALSE(model_->isKeyForThisDevice("device.dev-other"));
        EXPECT_FALSE(model_->isKeyForThisDevice("phone.services.acct-1"));
        model_->forceCleanUp();
    });
    EXPECT_TRUE(messageCalls_.messages.empty());
    EXPECT_EQ(recordCalls_.cleanUps, 1);

    make(kDrumvelPrimaryDevice);
    onQueue([&] {
        EXPECT_TRUE(model_->isKeyForThisDevice("phone.services.acct-1"));
        model_->requestDumpState();
        messageCalls_.pairedDevice.reset();
        model_->requestDumpState();
    });
    ASSERT_EQ(messageCalls_.messages.size(), 1u);
    auto& [to, name, value] = messageCalls_.messages[0];
    EXPECT_EQ(to, "paired");
    EXPECT_EQ(name, "message.");
    EXPECT_EQ(value, Value::dictionary({{"cmd", Value("dumpState")}, {"reason", Value("Triggered by primary device")}}));
}

}  // namespace
