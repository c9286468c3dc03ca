// The relay data model: record keys, the schema-version rule on both roles, the deep merge, the
// device identifier fetch and the compiled device and account lists.
#include "Telvane/Source/Relay/tests/RelayTestSupport.h"

namespace {

using namespace relay_testing;
using namespace drumvel;

// Keys are a fixed prefix plus an identifier. The model's own account or device is used when no
// identifier is passed.
TEST_F(RelayTest, KeysAndKindLetters) {
    auto m = make(kDrumvelSecondaryDevice, std::nullopt);
    onQueue([&] {
        EXPECT_EQ(m->makePhoneServicesKey(), "phone.services.acct-1");
        EXPECT_EQ(m->makeAssignmentsKey(std::string("acct-2")), "assignments.acct-2");
        // With no device identifier known, the key is a fixed placeholder rather than an empty
        // "device." key.
        EXPECT_EQ(m->makeDeviceKey(), kDeviceIdNotYetGiven);
        EXPECT_EQ(m->makeDeviceKey(std::string("d9")), "device.d9");
        // An empty account counts as no account, so no key is built from it.
        m->setAccount("");
        EXPECT_FALSE(m->makePhoneServicesKey());
        EXPECT_FALSE(m->copyAccountId());
    });
    // Each parser accepts only its own prefix: a device key yields no account, and a bare prefix
    // yields an empty one.
    EXPECT_EQ(DrumvelDataModel::accountIdFromRecordKey("assignments.a"), "a");
    EXPECT_EQ(DrumvelDataModel::accountIdFromRecordKey("device.a"), "");
    EXPECT_EQ(DrumvelDataModel::accountIdFromPhoneServicesKey("phone.services."), "");
    // Three kinds have a letter; other keys, known to the store or not, give '?'.
    const std::pair<const char*, char> kinds[] = {
        {"phone.services.x", 'C'}, {"assignments.x", 'A'}, {"device.x", 'D'}, {"message.", '?'}, {"vvm.config.x", '?'}};
    for (auto& [key, letter] : kinds) EXPECT_EQ(DrumvelDataModel::recordKindLetter(key), letter) << key;
}

// The rule behind the table: a role has its own version, 3.3 on the wrist and 2.3 on the primary,
// where a carrier minimum of 4 makes it 4.3. The loose check accepts a major number from 1 up to
// the role's own, the exact check wants the whole version. So "3.2" passes loosely on the wrist
// and fails exactly, while "4.3" fails both.
TEST_F(RelayTest, SchemaVersionTables) {
    struct Case {
        const char* role;
        uint32_t type;
        std::optional<int> carrierMinimum;
        const char* text;
        bool nonExact, exact;
    };
    // "3" fails even loosely because it has no dot, and "x.3" because its major part is not a
    // number. "2.x" passes loosely, as its major part alone decides there.
    const Case cases[] = {
        {"wrist", kDrumvelSecondaryDevice, std::nullopt, "3.3", true, true},
        {"wrist", kDrumvelSecondaryDevice, std::nullopt, "3", false, false},
        {"wrist", kDrumvelSecondaryDevice, std::nullopt, "0.3", false, false},
        {"wrist", kDrumvelSecondaryDevice, std::nullopt, "2.x", true, false},
        {"wrist", kDrumvelSecondaryDevice, std::nullopt, "x.3", false, false},
        {"wrist", kDrumvelSecondaryDevice, std::nullopt, "4.3", false, false},
        {"wrist", kDrumvelSecondaryDevice, std::nullopt, "3.2", true, false},
        {"primary, no carrier minimum", kDrumvelPrimaryDevice, std::nullopt, "3.3", false, false},
        {"primary, no carrier minimum", kDrumvelPrimaryDevice, std::nullopt, "2.3", true, true},
        {"primary, no carrier minimum", kDrumvelPrimaryDevice, std::nullopt, "1.0", true, false},
        {"primary, carrier minimum 4", kDrumvelPrimaryDevice, 4, "3.3", true, false},
        {"primary, carrier minimum 4", kDrumvelPrimaryDevice, 4, "4.3", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + c.text);
        // Cleared on each pass so that one row's carrier minimum does not reach the next.
        carrier_->imsConfig.reset();
        if (c.carrierMinimum) carrier_->imsConfig = Value::dictionary({{"MinDataSchemaVerSecondary", Value(*c.carrierMinimum)}});
        auto m = make(c.type);
        onQueue([&] {
            EXPECT_EQ(m->validateSchemaVersion(c.text, false), c.nonExact);
            EXPECT_EQ(m->validateSchemaVersion(c.text, true), c.exact);
        });
    }
    auto m = make(kDrumvelSecondaryDevice);
    onQueue([&] {
        // A minor part that is missing or not a number reads as 0.
        EXPECT_EQ(m->parseSchemaVer("2.x"), std::make_pair(2u, 0u));
        EXPECT_EQ(m->parseSchemaVer("7."), std::make_pair(7u, 0u));
        // The sign is accepted and the value wraps to 2^32 − 1, which is above the major number of
        // either role.
        EXPECT_EQ(m->parseSchemaVer("-1.3"), std::make_pair(4294967295u, 3u));
        // A major part too large for 32 bits turns the whole version into 0.0; the valid minor 3
        // is dropped with it.
        EXPECT_EQ(m->parseSchemaVer("99999999999.3"), std::make_pair(0u, 0u));
        EXPECT_EQ(m->schemaVersionText(), "3.3");
    });
    // Let queued work finish before reading the log. The messages quote the version text as
    // received, "2.x", not the parsed 2.0.
    drain();
    EXPECT_TRUE(log_->contains("Invalid schema version: 2.x"));
    EXPECT_TRUE(log_->contains("Schema version mismatch: expected exact: 3.3, actual: 2.x"));
    // The last row left a carrier minimum of 4 in place, with which the primary would report 4.3.
    carrier_->imsConfig.reset();
    auto p = make(kDrumvelPrimaryDevice);
    onQueue([&] { EXPECT_EQ(p->schemaVersionText(), "2.3"); });
}

// Nested dictionaries merge key by key. When a key holds a dictionary on one side and something
// else on the other, the merge is given up and the base comes back whole.
TEST_F(RelayTest, DeepMergeKeepsBaseOnTypeClash) {
    auto m = make(kDrumvelPrimaryDevice);
    const Value base = Value::dictionary({{"a", Value(1)}, {"g", Value::dictionary({{"x", Value(1)}})}});
    onQueue([&] {
        // With one side missing, the other is returned unchanged, whichever side it is.
        EXPECT_EQ(m->deepMergeDictionary(std::nullopt, base), base);
        EXPECT_EQ(m->deepMergeDictionary(base, std::nullopt), base);
        // Only "g" is in the update, so "a" must survive, and "g" must end up with both x and y.
        auto merged = m->deepMergeDictionary(base, Value::dictionary({{"g", Value::dictionary({{"y", Value(2)}})}}));
        ASSERT_TRUE(merged);
        EXPECT_EQ((*merged)["g"], Value::dictionary({{"x", Value(1)}, {"y", Value(2)}}));
        EXPECT_EQ((*merged)["a"], Value(1));
        EXPECT_EQ(m->deepMergeDictionary(base, Value::dictionary({{"g", Value("text")}})), base);
    });
    drain();
    EXPECT_TRUE(log_->contains("deepMergeDictionary failed to merge"));
}

// On the wrist the source is asked directly within the call, so the first call already has the
// answer and no refresh has to follow.
TEST_F(RelayTest, WristDeviceAsksForItsIdentifierOnce) {
    int asked = 0;
    auto m = make(kDrumvelSecondaryDevice);
    m->setDeviceIdSource([&] {
        ++asked;
        return std::optional<std::string>("dev-w");
    });
    onQueue([&] {
        EXPECT_EQ(m->getLocalDeviceId(), "dev-w");
        EXPECT_EQ(m->makeDeviceKey(), "device.dev-w");
    });
    // Two uses, one question: the second is served from the kept identifier.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(m->refreshes.empty());
}

TEST_F(RelayTest, PrimaryFetchesItsIdentifierInTheBackgroundAndRetriesAfterNone) {
    // Captured by reference, so the test can change what the source answers between fetches.
    std::optional<std::string> answer;
    int asked = 0;
    auto m = make(kDrumvelPrimaryDevice);
    m->setDeviceIdSource([&] {
        ++asked;
        return answer;
    });
    // The primary does not wait: it returns the placeholder and fetches in the background. drain()
    // lets that fetch end, and an empty answer causes no refresh.
    onQueue([&] { EXPECT_EQ(m->makeDeviceKey(), kDeviceIdNotYetGiven); });
    drain();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(m->refreshes.empty());

    // The failed fetch must not block later ones. The two calls below share one new fetch, so
    // asked goes from 1 to 2, not 3.
    answer = "dev-p";
    onQueue([&] {
        EXPECT_FALSE(m->getLocalDeviceId());
        EXPECT_FALSE(m->getLocalDeviceId());  // one fetch at a time
    });
    drain();
    EXPECT_EQ(asked, 2);
    // The identifier arrives after the callers were told there was none, so exactly one refresh
    // announces it.
    ASSERT_EQ(m->refreshes.size(), 1u);
    EXPECT_EQ(m->refreshes[0], std::make_pair(false, false));
    onQueue([&] { EXPECT_EQ(m->getLocalDeviceId(), "dev-p"); });
}

// ---- compiled lists ----

class CompileTest : public RelayTest {
protected:
    // A complete account record. Tests vary the parts that decide its fate: the primary device and
    // stamp for superseding, the slots for the free count and the version for the schema check.
    Value account(const std::string& primary, uint32_t ts, std::optional<Value> slots = std::nullopt,
                  const char* ver = "3.3") {
        kestros::plist::Dictionary d;
        d.set(kVersionKey, ver);
        d.set(kStampKey, static_cast<int64_t>(ts));
        d.set(kPrimaryDeviceIdKey, primary);
        d.set(kPhoneNumberKey, "+15550100");
        d.set(kCarrierMCCKey, "310");
        if (slots) d.set(kCfgSlotsKey, *slots);
        return d.freeze();
    }
    // An empty list gives a valid record with no slots taken, which differs from having no
    // assignments record.
    Value assignments(std::vector<std::string> devices) {
        kestros::plist::Dictionary slots;
        for (size_t i = 0; i < devices.size(); ++i) slots.set("slot" + std::to_string(i), devices[i]);
        return Value::dictionary({{kVersionKey, Value("3.3")}, {kAssignmentsKey, slots.freeze()}});
    }
    Value device(const std::string& account) {
        return Value::dictionary({{kVersionKey, Value("3.3")}, {kAccountKey, Value(account)}, {kHardwareKey, Value("W2")}});
    }
    // Null stands for "account not listed", which the tests check as well as presence.
    const Value* accountEntry(const Value& result, const std::string& id) {
        for (const Value& a : result[kPSAccountList].elements())
            if (a.getString(kPSAccountId) == id) return &a;
        return nullptr;
    }
    // Compiling has to run on the model's queue, so the call goes through onQueue.
    Value compile() {
        return onQueue([&] { return model_->compileDeviceListInfo(); });
    }
};

TEST_F(CompileTest, EmptyStoreGivesEmptyListsWithTheOwnIdentity) {
    make(kDrumvelSecondaryDevice);
    Value r = compile();
    EXPECT_EQ(r.getString(kPSAccountId), "acct-1");
    EXPECT_EQ(r.getString(kPSDeviceId), "dev-self");
    EXPECT_EQ(r.getBool(kPSDrumvelCalling), true);
    EXPECT_EQ(r[kPSDeviceList].size(), 0u);
    EXPECT_EQ(r[kPSAccountList].size(), 0u);

    // A primary without an identifier leaves the device field out instead of giving an empty one.
    // The calling flag, true on the wrist above, is absent here.
    make(kDrumvelPrimaryDevice, std::nullopt);
    r = compile();
    EXPECT_FALSE(r.contains(kPSDrumvelCalling));
    EXPECT_FALSE(r.contains(kPSDeviceId));
}

// Slots are the number of cfgSlots entries if there are some, else maxDeviceNumber, else 5. Free
// slots are those minus the assigned devices, never below 0.
TEST_F(CompileTest, FreeSlots) {
    struct Case {
        const char* name;
        std::optional<Value> cfgSlots;
        std::optional<int> maxDevices;
        int assigned;
        int64_t free;
    };
    // Worked out: 5 − 3 = 2; two cfgSlots win over a maximum of 9, so 2 − 1 = 1; 4 − 1 = 3; 2 − 3
    // is held at 0.
    const Case cases[] = {
        {"default five", std::nullopt, std::nullopt, 3, 2},
        {"cfgSlots count", Value::array({Value(1), Value(2)}), 9, 1, 1},
        {"maxDeviceNumber", std::nullopt, 4, 1, 3},
        {"more assigned than slots", std::nullopt, 2, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(kDrumvelSecondaryDevice);
        kestros::plist::Dictionary acct(account("prim", 1, c.cfgSlots));
        if (c.maxDevices) acct.set(kMaxDeviceNumberKey, *c.maxDevices);
        storeSealed("phone.services.acct-1", "acct-1", acct.freeze());
        std::vector<std::string> ids;
        // An assigned device appears in the list only if it also has a record, so both are stored.
        for (int i = 0; i < c.assigned; ++i) {
            ids.push_back("d" + std::to_string(i));
            storeSealed("device.d" + std::to_string(i), "acct-1", device("acct-1"));
        }
        storeSealed("assignments.acct-1", "acct-1", assignments(ids));
        Value r = compile();
        const Value* a = accountEntry(r, "acct-1");
        ASSERT_TRUE(a);
        // An account entry has exactly five fields, so adding one to the compiled list means
        // changing this number.
        EXPECT_EQ(a->size(), 5u);
        EXPECT_EQ(a->getInt(kPSAccountFreeSlots), c.free);
        EXPECT_EQ(a->getString(kPSMcc), "310");
        // Devices beyond the slot count are still listed: the last row has 2 slots and 3 devices.
        EXPECT_EQ(r[kPSDeviceList].size(), size_t(c.assigned));
        for (const Value& d : r[kPSDeviceList].elements()) {
            EXPECT_EQ(d.getString(kPSAccountId), "acct-1");
            EXPECT_EQ(d.getString(kPSMdn), "+15550100");
            EXPECT_EQ(d.getBool(kPSStatus), true);
            EXPECT_EQ(d.getString(kPSDeviceHardware), "W2");
        }
        // Rows reuse the same keys. Left in place, d1 and d2 of the first row would show up in the
        // next as devices assigned nowhere.
        for (auto& k : prefs::copyKeyList(kPhoneServicesDomain, prefs::kCurrentUser, prefs::kAnyHost))
            PhoneServicesStorage::instance()->setValue(k, std::nullopt);
    }
}

// Two accounts name the primary "prim" with stamps 4 and 7, so the one with 4 gives way. It does
// so even though acct-1 is the model's own account.
TEST_F(CompileTest, OlderAccountOfTheSamePrimaryIsSupersededAndRemovedLocally) {
    make(kDrumvelSecondaryDevice);
    storeSealed("phone.services.acct-1", "acct-1", account("prim", 4));
    storeSealed("assignments.acct-1", "acct-1", assignments({}));
    storeSealed("phone.services.acct-2", "acct-2", account("prim", 7));
    Value r = compile();
    ASSERT_EQ(r[kPSAccountList].size(), 1u);
    EXPECT_TRUE(accountEntry(r, "acct-2"));
    // Superseding also deletes the loser's account and assignments records from the local store,
    // not just its list entry.
    EXPECT_FALSE(stored("phone.services.acct-1"));
    EXPECT_FALSE(stored("assignments.acct-1"));
    EXPECT_TRUE(stored("phone.services.acct-2"));

    // Equal stamps: both stay.
    storeSealed("phone.services.acct-1", "acct-1", account("prim", 7));
    // Only a strictly older stamp loses: 7 against 7 removes nothing, so the count is 2.
    EXPECT_EQ(compile()[kPSAccountList].size(), 2u);
}

// Each record fails at a different step: a major version above the wrist's 3, bytes that are no
// sealed record, a seal made with another account's secret, and a key with no account after the
// prefix.
TEST_F(CompileTest, RecordsThatCannotBeUsedAreSkipped) {
    make(kDrumvelSecondaryDevice);
    storeSealed("phone.services.acct-1", "acct-1", account("prim", 1, std::nullopt, "4.3"));
    store("phone.services.acct-2", Value::data({1, 2, 3}));
    // This record has two obstacles. The wrong secret hides the missing primary device until the
    // right one is imported below.
    kestros::plist::Dictionary noPrimary(account("prim", 1));
    noPrimary.remove(kPrimaryDeviceIdKey);
    store("phone.services.acct-3", crypto_->seal("acct-1", noPrimary.freeze()));  // wrong secret for acct-3
    storeSealed("phone.services.", "acct-1", account("prim", 1));
    Value r = compile();
    EXPECT_EQ(r[kPSAccountList].size(), 0u);
    drain();
    EXPECT_TRUE(log_->contains("schema version mismatch - account skipped"));

    // Now the record opens and the compile gets as far as the check for the primary device.
    crypto_->importSecret("acct-3", crypto_->secrets["acct-1"]);
    compile();
    drain();
    EXPECT_TRUE(log_->contains("primary device ID is missing in config - probably old format - skipped"));
}

// A device is listed under its account only when the assignment and the device record agree. dev-b
// is assigned but names acct-9, dev-c names acct-1 but is not assigned, so both come out as
// "foreign". dev-gone has no record and is not listed.
TEST_F(CompileTest, DeviceOfAnotherAccountIsAForeignOrphanAndIdsStayOutOfTheLog) {
    make(kDrumvelSecondaryDevice);
    storeSealed("phone.services.acct-1", "acct-1", account("prim", 1));
    storeSealed("assignments.acct-1", "acct-1", assignments({"dev-a", "dev-b", "dev-gone"}));
    storeSealed("device.dev-a", "acct-1", device("acct-1"));
    storeSealed("device.dev-b", "acct-1", device("acct-9"));
    storeSealed("device.dev-c", "acct-1", device("acct-1"));  // not assigned anywhere
    Value r = compile();
    std::vector<std::pair<std::string, std::string>> listed;
    for (const Value& d : r[kPSDeviceList].elements())
        listed.emplace_back(*d.getString(kPSAccountId), *d.getString(kPSDeviceId));
    // Sorted so that the comparison does not depend on the order of the compiled list.
    std::sort(listed.begin(), listed.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"acct-1", "dev-a"}, {"foreign", "dev-b"}, {"foreign", "dev-c"}};
    EXPECT_EQ(listed, expected);
    // All three assigned identifiers take a slot, even dev-gone and the mismatched dev-b: 5 − 3 =
    // 2.
    EXPECT_EQ(accountEntry(r, "acct-1")->getInt(kPSAccountFreeSlots), 2);
    drain();
    EXPECT_TRUE(log_->contains("deviceRec not found"));
    EXPECT_TRUE(log_->contains("device info does not match account info"));
    // Accounts show up in the log in redacted form. The loop below checks that no raw identifier
    // or phone number gets through.
    EXPECT_TRUE(log_->contains("belongs to account:" + redactedId("acct-1")));
    for (const char* id : {"dev-a", "dev-b", "dev-c", "acct-1", "+15550100"}) EXPECT_FALSE(log_->contains(id)) << id;
}

TEST_F(CompileTest, InitLogsTheStoreAndDumpRedacts) {
    make(kDrumvelSecondaryDevice);
    // The first run meets an empty store, the second further down a filled one, so both start-up
    // messages are covered.
    onQueue([&] { model_->init_sync(); });
    drain();
    EXPECT_TRUE(log_->contains("Local store does not exist"));
    storeSealed("phone.services.acct-1", "acct-1", account("prim", 1));
    // Neither this key nor the next is a relay record. They are counted at start-up but not
    // loaded.
    store("wifi.setting", Value(true));
    store("ps.local.auth.0123456789abcdef0123456789abcdef01234567", Value(true));  // ends in an account
    onQueue([&] {
        model_->init_sync();
        model_->dumpState();
        // Of the three stored records only the account record is loaded, while the start-up
        // message counts all three.
        EXPECT_EQ(model_->loadStore()->size(), 1u);
    });
    drain();
    EXPECT_TRUE(log_->contains("Local store has 3 records"));
    EXPECT_TRUE(log_->contains("  wifi.setting"));
    // A key that ends in an account is logged up to its prefix; the account part must not appear.
    EXPECT_TRUE(log_->contains("  ps.local.auth."));
    EXPECT_FALSE(log_->contains("0123456789abcdef0123456789abcdef01234567"));
    EXPECT_TRUE(log_->contains("fDevType: Secondary"));
    EXPECT_EQ(recordCalls_.dumps, 1);
    EXPECT_FALSE(log_->contains("acct-1"));
    EXPECT_FALSE(log_->contains("+15550100"));
}

}  // namespace
