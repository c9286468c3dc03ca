#include "Telvane/Source/TVNQpcServer/Handlers/SimModelAccessors.h"

#include <cstring>

#include <gtest/gtest.h>

#include "Telvane/Source/TVNQpcServer/Handlers/tests/SubscriberTestSupport.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using subscriber_test::FakeSimModel;
namespace qpc = kestros::qpc;

class SimModelAccessorsTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        setSharedSimModel(nullptr);
        DeviceTest::TearDown();
    }
    FakeSimModel sim;
};

TEST_F(SimModelAccessorsTest, ImsiSplitsByCountryRule) {
    struct Case {
        const char* imsi;
        const char* mcc;
        const char* mnc;
    } cases[] = {
        {"26201", "262", "01"},               // two-digit country, 5 characters
        {"31041", "310", ""},                 // three-digit country, too short for its MNC
        {"310410123456789", "310", "410"},
        {"262011234567890", "262", "01"},
        {"334020123", "334", "020"},          // mixed country, three-digit network
        {"334030123", "334", "03"},           // mixed country, two-digit network
        {"26", "", ""},
        {"2620", "262", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        sim.identities[kSimIdentityImsi] = c.imsi;
        std::string mcc = "stale", mnc = "stale";
        getImsiMcc(&sim, mcc);
        getImsiMnc(&sim, mnc);
        EXPECT_EQ(mcc, c.mcc) << c.imsi;
        EXPECT_EQ(mnc, c.mnc) << c.imsi;
    }
}

TEST_F(SimModelAccessorsTest, LastKnownMccComesFromIdentity34) {
    sim.identities[kSimIdentityImsi] = "262011234";
    sim.identities[kSimIdentityLastKnown] = "208150000";
    std::string mcc;
    getLastKnownMcc(&sim, mcc);
    EXPECT_EQ(mcc, "208");
}

TEST_F(SimModelAccessorsTest, CopiedCodesAreWrittenOnlyWhenTheyFitWithTheirNul) {
    sim.identities[kSimIdentityImsi] = "26201";
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    copyImsiMcc(&sim, buffer, 3);
    EXPECT_EQ(std::string(buffer, 8), "xxxxxxxx");
    copyImsiMcc(&sim, buffer, 4);
    EXPECT_STREQ(buffer, "262");
    std::memset(buffer, 'x', sizeof buffer);
    copyImsiMnc(&sim, buffer, 2);
    EXPECT_EQ(std::string(buffer, 8), "xxxxxxxx");
    copyImsiMnc(&sim, buffer, 3);
    EXPECT_STREQ(buffer, "01");
}

TEST_F(SimModelAccessorsTest, GidCopiesAreCutToTheCapacity) {
    std::vector<uint8_t> forty(40);
    for (size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<uint8_t>(i + 1);
    sim.fields[kSimFieldGid1] = forty;
    uint8_t buffer[32];
    size_t length = sizeof buffer;
    ASSERT_TRUE(copyGid1(&sim, buffer, length));
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 32), std::vector<uint8_t>(forty.begin(), forty.begin() + 32));

    sim.fields[kSimFieldGid2] = {9, 8, 7, 6, 5};
    uint8_t small[32];
    std::memset(small, 0xee, sizeof small);
    length = sizeof small;
    ASSERT_TRUE(copyGid2(&sim, small, length));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(small[4], 5);
    EXPECT_EQ(small[5], 0);
    EXPECT_EQ(small[6], 0xee);
}

TEST_F(SimModelAccessorsTest, EmptyGidLeavesBufferAndLength) {
    uint8_t buffer[4] = {1, 2, 3, 4};
    size_t length = sizeof buffer;
    EXPECT_FALSE(copyGid1(&sim, buffer, length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_FALSE(copyGid1(nullptr, buffer, length));
}

TEST_F(SimModelAccessorsTest, SimStatesMapToClientNumbers) {
    const int32_t expected[] = {12, 0, 12, 2, 12, 1, 8, 10, 9, 14};
    for (int32_t state = 0; state <= 9; ++state) {
        sim.state = static_cast<subscriber::SimState>(state);
        EXPECT_EQ(getSimStatusCode(&sim), expected[state]) << state;
    }
    sim.state = static_cast<subscriber::SimState>(10);
    EXPECT_EQ(getSimStatusCode(&sim), 12);
    EXPECT_EQ(getSimStatusCode(nullptr), 12);
}

TEST_F(SimModelAccessorsTest, RetryCountsAreTheTwoHalves) {
    sim.retryCounts = (uint64_t{10} << 32) | 3;
    EXPECT_EQ(getPinRetryCount(&sim), 3u);
    EXPECT_EQ(getPukRetryCount(&sim), 10u);
}

TEST_F(SimModelAccessorsTest, AuthInfoIsCopiedOnlyWhenPresent) {
    std::vector<uint8_t> rand{1}, sres{2}, kc{3};
    EXPECT_FALSE(copyAuthInfo(&sim, rand, sres, kc));
    EXPECT_EQ(sres, std::vector<uint8_t>{2});
    sim.authInfo = SimAuthInfo{{7}, {8, 8}, {9, 9, 9}};
    EXPECT_TRUE(copyAuthInfo(&sim, rand, sres, kc));
    EXPECT_EQ(kc, (std::vector<uint8_t>{9, 9, 9}));
}

TEST_F(SimModelAccessorsTest, NoSubscriberServiceIsRegistered) {
    EXPECT_EQ(getSharedSimModel(), nullptr);
    auto model = std::make_shared<FakeSimModel>();
    setSharedSimModel(model);
    EXPECT_EQ(getSharedSimModel(), model);
}

TEST_F(SimModelAccessorsTest, AppDataPolicyEntriesReadWithDefaults) {
    qpc::qpc_object_t good = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(good, "bundleID", "com.example.app");
    qpc::qpc_dictionary_set_bool(good, "dataAllowed", true);
    qpc::qpc_object_t wrongTypes = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_int64(wrongTypes, "bundleID", 5);
    qpc::qpc_dictionary_set_string(wrongTypes, "dataAllowed", "yes");
    qpc::qpc_object_t list = qpc::qpc_array_create();
    qpc::qpc_array_append_value(list, good);
    qpc::qpc_array_append_value(list, qpc::qpc_string_create("not a dictionary"));
    qpc::qpc_array_append_value(list, wrongTypes);

    std::vector<AppDataPolicy> entries = readAppDataPolicyList(list);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].bundleID, "com.example.app");
    EXPECT_TRUE(entries[0].dataAllowed);
    EXPECT_EQ(entries[1].bundleID, "");
    EXPECT_FALSE(entries[1].dataAllowed);
    EXPECT_EQ(entries[2].bundleID, "");
    EXPECT_FALSE(entries[2].dataAllowed);

    AppDataPolicy kept{"old", true};
    parseAppDataPolicy(kept, qpc::qpc_int64_create(1));
    EXPECT_EQ(kept.bundleID, "");
    EXPECT_TRUE(kept.dataAllowed);
}

}  // namespace
