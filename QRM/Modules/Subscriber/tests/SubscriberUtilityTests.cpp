/*
 * Tests the network codes in two layers: the static parsers on their own, then whole refreshes
 * driven by fired bundle set-up events. The refresh fixture swaps the utility's sources for fakes
 * that read its own members, so a test changes the radio models or the bundle list between
 * set-ups. After each home event it waits for the queue before looking at the records. The tests
 * use the process-wide shared utility, so each one that creates it must also reset it.
 */
#include "QRM/Modules/Subscriber/SubscriberUtility.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "QRM/Modules/Subscriber/SubscriberEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Array;
using kestros::plist::Value;
using MccMnc = SubscriberUtility::MccMnc;

class SubscriberUtilityTest : public kestros::testing::DeviceTest {};

// 310 and 311 share a country on purpose, so a list mixing them passes the country check. An MCC
// outside the table gives an empty string.
std::string iso(const std::string& mcc) {
    static const std::map<std::string, std::string> table = {{"310", "us"}, {"311", "us"}, {"234", "gb"}};
    auto it = table.find(mcc);
    return it == table.end() ? "" : it->second;
}

Value listOf(std::initializer_list<const char*> entries) {
    Array a;
    for (const char* e : entries) a.append(Value(std::string(e)));
    return a;
}

// In the "nothing usable" row, "310" is too short and "ID-1" is an identifier entry, so no pair is
// left. In "two countries", 310 is "us" and 234 is "gb", which rejects the list although its first
// entry is usable.
TEST_F(SubscriberUtilityTest, SupportedSimsGiveTheFirstPlmnOfOneCountry) {
    struct Case {
        const char* name;
        Value list;
        std::optional<MccMnc> expected;
    };
    const Case cases[] = {
        {"bs prefix dropped", listOf({"bs-310410", "310260"}), MccMnc{"310", "410"}},
        {"group ids skipped", listOf({"GID1-ABCD", "311480"}), MccMnc{"311", "480"}},
        {"three characters skipped", listOf({"310", "310260"}), MccMnc{"310", "260"}},
        {"two countries", listOf({"310410", "23415"}), std::nullopt},
        {"nothing usable", listOf({"310", "ID-1"}), std::nullopt},
        {"not an array", Value(std::string("310410")), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubscriberUtility::mccMncFromSupportedSims(c.list, iso), c.expected);
    }
}

// Three characters is the longest identifier refused, as it would leave no MNC.
TEST_F(SubscriberUtilityTest, CarrierIdsOfThreeCharactersAreInvalid) {
    EXPECT_EQ(SubscriberUtility::mccMncFromCarrierId("310"), std::nullopt);
    EXPECT_EQ(SubscriberUtility::mccMncFromCarrierId("310410"), (MccMnc{"310", "410"}));
}

TEST_F(SubscriberUtilityTest, WithoutASimEveryAnswerIsEmpty) {
    auto utility = SubscriberUtility::instance();
    EXPECT_EQ(utility->getHomeMcc(), "");
    EXPECT_EQ(utility->getHomeMnc(), "");
    EXPECT_EQ(utility->getLastKnownHomeMcc(), "");
    // Drops the shared utility, so the next call of instance() builds a fresh one with empty
    // records.
    SubscriberUtility::setInstance(nullptr);
}

// The records follow the carrier-bundle set-up events and announce every refresh.
class SubscriberRefreshTest : public kestros::testing::DeviceTest {
protected:
    // The sources are replaced before any set-up is fired, so the refreshes in these tests use the
    // fakes and not the device's bundles.
    void SetUp() override {
        DeviceTest::SetUp();
        utility = SubscriberUtility::instance();
        SubscriberUtility::Sources sources;
        // Every bit of the mask must be set: 0x102000 satisfies the first check in the refresh,
        // and 0 satisfies neither.
        sources.hasRadioModels = [this](uint32_t mask) { return (models & mask) == mask; };
        sources.iso = iso;
        // Ignores the record asked for, so home and roaming would see the same list.
        sources.supportedSims = [this](bool) { return supported; };
        utility->setSourcesForTests(sources);
        // The refresh fires this event from the utility's queue, not from the test's own code,
        // hence the lock around the list.
        computed = event::subscriber::subscriberMccMncComputed.connect([this](std::string mcc, std::string mnc) {
            std::lock_guard lock(m);
            fired.emplace_back(mcc, mnc);
        });
    }
    // The slot and the fake sources point into this fixture. The slot is disconnected first, then
    // both references to the utility are dropped, all before the members go away.
    void TearDown() override {
        computed.disconnect();
        utility.reset();
        SubscriberUtility::setInstance(nullptr);
        DeviceTest::TearDown();
    }
    // The default information is an empty dictionary, which counts as present; passing a null
    // Value stands for missing information. The flush makes the refresh complete before the test
    // reads the records.
    void setup(BundleTechnologyType type, Value matching, Value info = Value::dictionary({})) {
        event::carrier::carrier_bundle_setup_info.fire(type, BundleChangeType::kBundleChangeTypeUpdate, matching, info);
        utility->flush();
        drain();
    }

    std::shared_ptr<SubscriberUtility> utility;
    uint32_t models = 0x102000;
    // Unset means the bundle offers no list, so no correction of the MCC takes place.
    std::optional<Value> supported;
    boost::signals2::scoped_connection computed;
    std::mutex m;
    std::vector<MccMnc> fired;
};

// The first set-up has no bundle list, so extracted and subscriber MNC agree. The last known MCC
// is empty because it holds the value from before the refresh.
TEST_F(SubscriberRefreshTest, SimBasedMatchingGivesTheCodesAndTheBundleMayCorrectTheMcc) {
    EXPECT_EQ(utility->getHomeMcc(), "") << "empty before any set-up";
    setup(kBundleTechnologySimBased, Value::dictionary({{"MCC", "310"}, {"MNC", "410"}}));
    auto c = utility->getCodes(true);
    EXPECT_EQ(c.mcc, "310");
    EXPECT_EQ(c.mnc, "410");
    EXPECT_EQ(c.extractedMnc, "410");
    EXPECT_EQ(c.lastKnownMcc, "");
    EXPECT_EQ(c.technologyType, kBundleTechnologySimBased);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], (MccMnc{"310", "410"}));

    // A bundle whose first PLMN has another MCC: the MCC and the extracted MNC follow the bundle.
    supported = listOf({"GID1-ABCD", "bs-311480", "311490"});
    // The same matching information is sent again because the list is read only during a refresh.
    // The group entry is skipped and "bs-311480" is the first usable one; 311 differs from 310, so
    // the correction applies.
    setup(kBundleTechnologySimBased, Value::dictionary({{"MCC", "310"}, {"MNC", "410"}}));
    c = utility->getCodes(true);
    EXPECT_EQ(c.mcc, "311");
    EXPECT_EQ(c.mnc, "410") << "the subscriber MNC keeps the SIM's";
    EXPECT_EQ(c.extractedMnc, "480");
    EXPECT_EQ(c.lastKnownMcc, "310");
    EXPECT_EQ(utility->getHomeMcc(), "311");
    EXPECT_EQ(utility->getLastKnownHomeMcc(), "310");
}

// The rows run in order on one utility and each starts from the record the previous one left, so
// they can't be reordered or removed alone. The short identifier keeps 310 and 260 but moves the
// last known MCC from empty to 310. The row without set-up information changes nothing, so the
// last known MCC stays 310 although the MCC is 234; the final row then moves it to 234.
TEST_F(SubscriberRefreshTest, RefreshesFollowTheTypeTheModelsAndMissingInformation) {
    const struct Case {
        const char* what;
        uint32_t models;
        BundleTechnologyType type;
        Value matching;
        bool withInfo;
        std::string mcc, mnc, lastKnown;
    } cases[] = {
        {"carrier id", 0x102000, kBundleTechnologyCarrierIDBased,
         Value::dictionary({{kMatchCarrierID, "310260"}}), true, "310", "260", ""},
        {"carrier id of 3 characters", 0x102000, kBundleTechnologyCarrierIDBased,
         Value::dictionary({{kMatchCarrierID, "310"}}), true, "310", "260", "310"},
        {"identity when no codes", 0x102000, kBundleTechnologySimBased,
         Value::dictionary({{"InternationalMobileSubscriberIdentity", "234150123456789"}}), true, "234", "15", "310"},
        {"no set-up information", 0x102000, kBundleTechnologySimBased, Value::dictionary({{"MCC", "999"}}), false,
         "234", "15", "310"},
        {"no models: only the last known MCC moves", 0, kBundleTechnologySimBased,
         Value::dictionary({{"MCC", "999"}, {"MNC", "99"}}), true, "234", "15", "234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        models = c.models;
        const size_t before = fired.size();
        if (c.withInfo) setup(c.type, c.matching);
        else setup(c.type, c.matching, Value());
        auto codes = utility->getCodes(true);
        EXPECT_EQ(codes.mcc, c.mcc);
        EXPECT_EQ(codes.mnc, c.mnc);
        EXPECT_EQ(codes.lastKnownMcc, c.lastKnown);
        // Holds also for the rows whose refresh returned early or found no codes.
        EXPECT_EQ(fired.size(), before + 1) << "every refresh is announced";
    }
    // The secondary bundle feeds the roaming record only.
    models = 0x102000;
    // The models are restored first because the last row left them at 0, and then the roaming
    // record would stay empty.
    event::carrier::secondary_carrier_bundle_setup_info.fire(kBundleTechnologySimBased,
                                                             BundleChangeType::kBundleChangeTypeUpdate,
                                                             Value::dictionary({{"MCC", "208"}, {"MNC", "01"}}),
                                                             Value::dictionary({}));
    utility->flush();
    EXPECT_EQ(utility->getCodes(false).mcc, "208");
    // The home record still holds the codes from the identity row.
    EXPECT_EQ(utility->getHomeMcc(), "234");
}

}  // namespace
