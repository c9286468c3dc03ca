#include "QRM/Modules/Data/AccountInfo.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kestros::plist::Value;
namespace keys = account_info_keys;

TEST(AccountInfoTest, EmptyRecordReportsOnlyAFailedStatus) {
    const Value d = AccountInfo{}.toDictionary();
    ASSERT_EQ(d.entries().size(), 1u);
    EXPECT_EQ(d.getString(keys::kInformationStatus), keys::kStatusFailed);
    // An empty ICCID adds nothing either.
    EXPECT_EQ(AccountInfo{}.toDictionaryWithIccid(""), d);
}

TEST(AccountInfoTest, StatusTextsAreMatchedExactlyAndOredIntoTheirServiceByte) {
    AccountInfo info;
    EXPECT_TRUE(info.parseVoiceStatus("subscribed"));
    EXPECT_TRUE(info.parseDataStatus("throttled"));
    EXPECT_TRUE(info.parseDataStatus("depleted"));
    EXPECT_TRUE(info.parseMessageStatus("not-subscribed"));
    EXPECT_EQ(info.subscriptionStatuses, 0x02'0C'01u);

    const uint32_t before = info.subscriptionStatuses;
    for (const char* text : {"Subscribed", "", "subscribed ", "not subscribed", "THROTTLED"}) {
        EXPECT_FALSE(info.parseVoiceStatus(text)) << text;
        EXPECT_FALSE(info.parseMessageStatus(text)) << text;
    }
    EXPECT_EQ(info.subscriptionStatuses, before);

    // A byte holding two bits is none of the four texts.
    const Value d = info.toDictionary();
    EXPECT_EQ(d.getString(keys::kVoiceSubscriptionStatus), "subscribed");
    EXPECT_EQ(d.getString(keys::kDataSubscriptionStatus), "");
    EXPECT_EQ(d.getString(keys::kMessageSubscriptionStatus), "not-subscribed");
    EXPECT_EQ(d.getString(keys::kInformationStatus), keys::kStatusSuccess);
}

TEST(AccountInfoTest, UsageLookupFallsBackToTheLowestIndexOnlyForMinusOne) {
    AccountInfo info;
    info.dataUsage[7] = {700, 70, 1, 2, 3};
    info.dataUsage[3] = {300, 30, 0, 0, 0};
    EXPECT_EQ(info.getDataUsage(-1).capacity, 300);
    EXPECT_EQ(info.getDataUsage(7).used, 70);

    const AccountInfo::DataUsage absent = info.getDataUsage(5);
    EXPECT_EQ(absent.capacity, AccountInfo::kAbsentCount);
    EXPECT_EQ(absent.used, AccountInfo::kAbsentCount);
    EXPECT_EQ(absent.extra3, 0);
    EXPECT_EQ(info.getVoiceUsage(-1), AccountInfo::VoiceUsage{});
    EXPECT_EQ(info.getMessageUsage(-1).moMmsCount, AccountInfo::kAbsentCount);

    const Value d = info.toDictionary();
    EXPECT_EQ(d.getInt(keys::kDataCapacity), 300);
    EXPECT_EQ(d.getInt(keys::kDataUsed), 30);
    EXPECT_FALSE(d.contains(keys::kVoiceCapacity));
}

TEST(AccountInfoTest, CountsOfZeroOrAbsentAreLeftOut) {
    AccountInfo info;
    info.voiceUsage[0] = {0, 12};
    info.messageUsage[0] = {5, AccountInfo::kAbsentCount, 9, 9, 0, 4, 9, 9, 9};
    const Value d = info.toDictionary();
    EXPECT_FALSE(d.contains(keys::kVoiceCapacity));
    EXPECT_EQ(d.getInt(keys::kVoicePeakUsed), 12);
    EXPECT_EQ(d.getInt(keys::kMOSmsCount), 5);
    EXPECT_FALSE(d.contains(keys::kMTSmsCount));
    EXPECT_FALSE(d.contains(keys::kMOMmsCount));
    EXPECT_EQ(d.getInt(keys::kMTMmsCount), 4);
}

TEST(AccountInfoTest, DataPlanFlagsWriteOnlyThePairsThatAreSet) {
    struct Case {
        uint32_t flags;
        const char* expiry;  // nullptr: absent
        std::optional<bool> renewal;
        std::optional<bool> stacking;
    };
    const Case cases[] = {
        {0x0, nullptr, std::nullopt, std::nullopt},
        {0x1, "Bucket", std::nullopt, std::nullopt},
        {0x2, "Time", std::nullopt, std::nullopt},
        {0x3, "Bucket", std::nullopt, std::nullopt},
        {0x4, nullptr, true, std::nullopt},
        {0x8, nullptr, false, std::nullopt},
        {0x10, nullptr, std::nullopt, true},
        {0x20 | 0x2 | 0x8, "Time", false, false},
        {0x40, nullptr, std::nullopt, std::nullopt},  // not a flag of the plan
    };
    for (const Case& c : cases) {
        AccountInfo info;
        info.dataPlanFlags = c.flags;
        const Value d = info.toDictionary();
        EXPECT_EQ(d.getString(keys::kDataPlanExpiryType),
                  c.expiry ? std::optional<std::string>(c.expiry) : std::nullopt)
            << std::hex << c.flags;
        EXPECT_EQ(d.getBool(keys::kDataPlanIsAutomaticRenewal), c.renewal) << std::hex << c.flags;
        EXPECT_EQ(d.getBool(keys::kDataPlanIsStacking), c.stacking) << std::hex << c.flags;
        const bool any = c.expiry || c.renewal || c.stacking;
        EXPECT_EQ(d.getString(keys::kInformationStatus), any ? keys::kStatusSuccess : keys::kStatusFailed);
    }
}

TEST(AccountInfoTest, TextsTimesAndIccidAppearOnlyWhenSet) {
    AccountInfo info;
    info.dataPlanDescription = "10 GB";
    info.otherText = "internal";
    info.billingCycleEnd = 820000000.5;
    const Value d = info.toDictionaryWithIccid("8901000000000000001");
    EXPECT_EQ(d.getString(keys::kDataPlanDescription), "10 GB");
    EXPECT_FALSE(d.contains(keys::kVoicePlanDescription));
    EXPECT_FALSE(d.contains(keys::kMessagePlanDescription));
    EXPECT_EQ(d.getDouble(keys::kBillingCycleEndTime), 820000000.5);
    EXPECT_FALSE(d.contains(keys::kBillingCycleStartTime));
    EXPECT_FALSE(d.contains(keys::kUpdateTime));
    EXPECT_EQ(d.getString(keys::kIccid), "8901000000000000001");
    EXPECT_EQ(d.getString(keys::kInformationStatus), keys::kStatusSuccess);
    for (const auto& [key, value] : d.entries()) EXPECT_NE(value, Value("internal")) << key;

    // Copies are independent.
    AccountInfo copy = info;
    copy.dataUsage[1] = {1, 1, 0, 0, 0};
    EXPECT_TRUE(info.dataUsage.empty());

    const Value n = AccountInfo::notSupportedDictionary();
    ASSERT_EQ(n.entries().size(), 1u);
    EXPECT_EQ(n.getString(keys::kInformationStatus), keys::kStatusNotSupported);
    std::vector<Value> replies;
    AccountInfo::notSupportedDictionary([&](const Value& v) { replies.push_back(v); });
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], n);
    AccountInfo::notSupportedDictionary(nullptr);
}

}  // namespace
