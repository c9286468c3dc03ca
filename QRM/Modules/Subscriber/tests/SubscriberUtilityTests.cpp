#include "QRM/Modules/Subscriber/SubscriberUtility.h"

#include <gtest/gtest.h>

#include <map>

#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Array;
using kestros::plist::Value;
using MccMnc = SubscriberUtility::MccMnc;

class SubscriberUtilityTest : public kestros::testing::DeviceTest {};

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

TEST_F(SubscriberUtilityTest, CarrierIdsOfThreeCharactersAreInvalid) {
    EXPECT_EQ(SubscriberUtility::mccMncFromCarrierId("310"), std::nullopt);
    EXPECT_EQ(SubscriberUtility::mccMncFromCarrierId("310410"), (MccMnc{"310", "410"}));
}

TEST_F(SubscriberUtilityTest, WithoutASimEveryAnswerIsEmpty) {
    auto utility = SubscriberUtility::instance();
    EXPECT_EQ(utility->getHomeMcc(), "");
    EXPECT_EQ(utility->getHomeMnc(), "");
    EXPECT_EQ(utility->getLastKnownHomeMcc(), "");
    SubscriberUtility::setInstance(nullptr);
}

}  // namespace
