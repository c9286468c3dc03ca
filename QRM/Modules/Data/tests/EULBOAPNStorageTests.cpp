// The EU local break-out store: records only while roaming in the EU, handed out only for types
// that may be rerouted while the user's switch is on.
#include <gtest/gtest.h>

#include <map>

#include "QRM/Modules/Data/APNRecord.h"
#include "QRM/Modules/Data/CBAPNStorage.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Modules/Subscriber/SubscriberUtility.h"
#include "QRM/Modules/Data/tests/DataContextsTestSupport.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

namespace dctxtest {
namespace {

using kestros::plist::Value;

// The store is a singleton that outlives this fixture, so the fixture feeds it through two
// replaceable hooks instead of building its own. Both hooks read members of the running test. A
// test changes facts or calls set(), then calls refresh to make the store look again.
class EULBOStorageTest : public DataContextsTest {
protected:
    void SetUp() override {
        DataContextsTest::SetUp();
        // The lambda returns a copy of facts as they stand at the call, so a change made between
        // two refreshes is seen by the second one.
        EULBO_APN_Storage::setFactsSource([this] { return facts; });
        EULBO_APN_Storage::setBundleReaderForTests(
            [this](const std::string& domain, const std::string& key, bool withDefault) -> std::optional<Value> {
                // The flag picks the map: values the domain holds itself, or those values plus the
                // fall-back. set() writes both, so a key set there is found either way.
                const auto& values = withDefault ? withFallback : own;
                auto it = values.find(domain + "/" + key);
                return it == values.end() ? std::nullopt : std::optional<Value>(it->second);
            });
    }
    void TearDown() override {
        // Both hooks captured this. They must be gone before the fixture is destroyed, or a later
        // refresh of the singleton would read a dead object.
        EULBO_APN_Storage::setFactsSource(nullptr);
        EULBO_APN_Storage::setBundleReaderForTests(nullptr);
        DataContextsTest::TearDown();
    }
    // A value the domain holds itself (and therefore also with the fall-back).
    void set(const char* domain, const char* key, Value v) {
        own[std::string(domain) + "/" + key] = v;
        withFallback[std::string(domain) + "/" + key] = v;
    }
    // The starting point is a German home network (262) served by a French one (208), both in the
    // EU. A forced refresh then yields a record unless a test changes a fact.
    EULBO_APN_Storage::Facts facts{"262", "208", "de", "fr", true, true};
    std::map<std::string, Value> own, withFallback;
    EULBO_APN_Storage& store = EULBO_APN_Storage::instance();
};

TEST_F(EULBOStorageTest, WithoutAHomeMccNothingChanges) {
    facts.homeMcc.clear();
    // Even a forced refresh reports no change here, because the missing home MCC ends it before
    // the roaming facts matter.
    EXPECT_FALSE(store.refresh(false, true));
    EXPECT_TRUE(logged("no own MCC detected yet - opt-out"));
    EXPECT_EQ(store.count(), 0u);
}

TEST_F(EULBOStorageTest, RecordsOnlyAbroadInTheEUAndHandedOutOnlyWithTheSwitchOn) {
    set(kOperatorBundleDomain, "apns", Value::array({Value::dictionary({{"apn", Value("lbo")}, {"type-mask", Value(1)}}), Value(7)}));
    // With the first argument true the store keeps no record, although the facts name a foreign EU
    // network. The result is still true, because it covers the allowed types as well as the
    // records.
    EXPECT_TRUE(store.refresh(true, true)) << "the allowed types changed";
    EXPECT_EQ(store.count(), 0u);
    EXPECT_TRUE(store.isAllowed()) << "a home country in the EU may reroute the default types";

    EXPECT_TRUE(store.refresh(false, true));
    ASSERT_EQ(store.count(), 1u) << "the element that is no dictionary is skipped";
    EXPECT_FALSE(store.isEnabled());
    EXPECT_EQ(store.getAPN(1, 32, false), nullptr) << "switch off";
    EXPECT_TRUE(logged("EULBO switch state not found, so is set to false"));

    // The result tells whether the switch moved, so repeating the same value gives false.
    EXPECT_TRUE(store.setEnabled(true));
    EXPECT_FALSE(store.setEnabled(true));
    auto apn = store.getAPN(1, 32, false);
    ASSERT_TRUE(apn);
    EXPECT_EQ(apn->name, "lbo");
    EXPECT_EQ(apn->technologyMask, 44u);
    EXPECT_EQ(store.getAPN(4, 32, false), nullptr) << "MMS may not be rerouted";
    // The same state again: nothing usable changed.
    EXPECT_FALSE(store.refresh(false, true));
    EXPECT_TRUE(logged("EULBO switch state found, so is set to true"));
}

TEST_F(EULBOStorageTest, OutsideTheEUOnlyTheCarrierAllowsAndWithoutAListOneInternetRecordIsMade) {
    // Making a record and permitting its use are separate decisions. Serving in the EU is enough
    // for the record, while a home outside the EU leaves isAllowed false.
    facts.homeIsEU = false;
    EXPECT_TRUE(store.refresh(false, true)) << "a record appeared";
    EXPECT_FALSE(store.isAllowed());
    EXPECT_EQ(store.count(), 1u) << "roaming in the EU without an operator list";

    set(kDataBundleDomain, "ReroutableServices", Value(1));
    set(kDataBundleDomain, "EnableByDefault", Value(true));
    // The count stays at 1 here. The refresh reports a change because the carrier's keys altered
    // what may be rerouted.
    EXPECT_TRUE(store.refresh(false, true));
    EXPECT_TRUE(store.isAllowed());
    // No setEnabled call precedes this, so the record is handed out on the strength of
    // EnableByDefault alone.
    auto apn = store.getAPN(1, 0, false);
    ASSERT_TRUE(apn);
    EXPECT_EQ(apn->name, "EUInternet");
    EXPECT_EQ(store.getAPN(1 << 4, 0, false), nullptr) << "only Internet is reroutable here";

    facts.servingIsEU = false;
    EXPECT_TRUE(store.refresh(false, true));
    EXPECT_EQ(store.count(), 0u);
}

TEST_F(EULBOStorageTest, OnlyAForcedRefreshReevaluatesOnceTheServingNetworkWasSeen) {
    facts.servingMcc.clear();
    facts.servingIsEU = false;
    EXPECT_TRUE(store.refresh(false, false)) << "the first refresh evaluates";
    EXPECT_EQ(store.count(), 0u);
    facts.servingMcc = "208";
    facts.servingIsEU = true;
    EXPECT_TRUE(store.refresh(false, false)) << "no serving MCC was seen yet: evaluated again";
    EXPECT_EQ(store.count(), 1u);
    // Once a serving MCC was seen, an unforced refresh leaves the old result in place. The record
    // therefore survives this change until the forced refresh below drops it.
    facts.servingIsEU = false;
    EXPECT_FALSE(store.refresh(false, false)) << "evaluated: an unforced refresh changes nothing";
    EXPECT_EQ(store.count(), 1u);
    EXPECT_TRUE(store.refresh(false, true));
    EXPECT_EQ(store.count(), 0u);
}

// The daemon's sources: the SIM's MCC from the subscriber utility, the network's from the radio.
TEST_F(EULBOStorageTest, TheDeviceSourcesGiveTheSubscribersHomeMcc) {
    struct Subscriber : SubscriberUtility {
        std::string mcc;
        std::string getHomeMcc() override { return mcc; }
    };
    auto subscriber = std::make_shared<Subscriber>();
    SubscriberUtility::setInstance(subscriber);
    // This replaces the facts hook from SetUp, so the members in facts no longer have a say in
    // this test.
    useDeviceAPNStoreSources();
    // The carrier bundle handler is not under test.
    CB_APN_Storage::setBundleNamesSource(nullptr);
    apn::setTetheringEditingCheck(nullptr);

    EXPECT_FALSE(store.refresh(false, true));
    EXPECT_TRUE(logged("no own MCC detected yet - opt-out"));
    // The subscriber is shared with the utility and asked again at the next refresh, so filling in
    // the MCC now is enough.
    subscriber->mcc = "262";
    store.refresh(false, true);
    EXPECT_TRUE(logged("EULBO params: Home {MCC '262'"));

    // The installed sources are global, so they are removed here to keep this test's subscriber
    // out of later tests.
    EULBO_APN_Storage::setFactsSource(nullptr);
    SubscriberUtility::setInstance(nullptr);
}

}  // namespace
}  // namespace dctxtest
