/*
 * Checks that call records survive conversion to and from property lists, that malformed ones are
 * refused, and that private data stays out of public copies and descriptions. The history tests go
 * further and write to a store under the test's root directory, then read it back through a new
 * instance.
 */
#include <gtest/gtest.h>

#include "kestros/dwx/DWXCall.h"
#include "kestros/dwx/DWXCallCapabilities.h"
#include "kestros/dwx/DWXCallHistory.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using kestros::plist::Value;

TEST(CallRecordsTest, ProxyCallsAndDialRequestsReadBackAndRefuseWrongTypes) {
    DWXCall call("A1");
    call.setDestinationID("5550100");
    call.setSoundRegion(2);
    auto proxy = DWXProxyCall::proxyCallWithCall(call);
    auto back = DWXProxyCall::fromPlist(proxy.toPlist());
    ASSERT_TRUE(back);
    // Compares the property list forms, so a field lost while reading shows up as a difference.
    EXPECT_EQ(back->toPlist(), proxy.toPlist());
    // Three refusals: no identifier, a status given as a string, and a status of 2 to the power
    // 40, which does not fit a 32-bit integer.
    EXPECT_FALSE(DWXProxyCall::fromPlist(Value::dictionary({{"status", Value(1)}})));
    EXPECT_FALSE(DWXProxyCall::fromPlist(Value::dictionary({{"uniqueProxyIdentifier", Value("A")}, {"status", Value("1")}})));
    EXPECT_FALSE(DWXProxyCall::fromPlist(
        Value::dictionary({{"uniqueProxyIdentifier", Value("A")}, {"status", Value(int64_t(1) << 40)}})));

    auto request = DWXDialRequest::fromPlist(Value::dictionary({{"service", Value(1)}, {"destinationID", Value("5550101")}}));
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->uniqueProxyIdentifier.empty());  // one is made for it
    EXPECT_TRUE(request->isValid());
    EXPECT_EQ(request->description().find("5550101"), std::string::npos) << "numbers stay out of descriptions";
    EXPECT_FALSE(DWXDialRequest::fromPlist(Value("x")));
    // Valid without any destination ID, but the service is still required: setting it to 0 makes
    // the same request invalid.
    DWXDialRequest voicemail;
    voicemail.uniqueProxyIdentifier = "V";
    voicemail.service = 1;
    voicemail.dialType = 2;
    EXPECT_TRUE(voicemail.isValid());
    voicemail.service = 0;
    EXPECT_FALSE(voicemail.isValid());
}

TEST(CallRecordsTest, PublicCapabilitiesCopyKeepsTheSwitchesAndDropsPrivateData) {
    DWXCallCapabilitiesState s;
    s.supportsRelayCalling = true;
    s.wiFiCallingCapabilityInfo.canEnable = true;
    s.wiFiCallingCapabilityInfo.provisioningURL = "https://example.invalid/sheet";
    s.outgoingRelayCallerID = "+15550102";
    s.cloudCallingDevices.push_back({"Phone", "P1", "dev-1", "tel:+15550102", true});
    s.drumvelCallingAllowedSecondaryDeviceIDs.insert("dev-2");
    auto p = s.publiclyAccessibleCopy();
    EXPECT_TRUE(p.supportsRelayCalling);
    EXPECT_TRUE(p.wiFiCallingCapabilityInfo.canEnable);
    EXPECT_TRUE(p.wiFiCallingCapabilityInfo.provisioningURL.empty());
    EXPECT_TRUE(p.outgoingRelayCallerID.empty());
    EXPECT_TRUE(p.cloudCallingDevices.empty());
    EXPECT_TRUE(p.drumvelCallingAllowedSecondaryDeviceIDs.empty());
    auto back = DWXCallCapabilitiesState::fromPlist(s.toPlist());
    ASSERT_TRUE(back);
    // The full record must come back equal, private fields included; dropping them is the job of
    // the public copy alone.
    EXPECT_EQ(*back, s);
    EXPECT_EQ(back->defaultPairedDevice()->uniqueID, "dev-1");
    EXPECT_EQ(back->deviceIDForPhoneNumber("tel:+15550102"), "dev-1");
}

class CallHistoryStoreTest : public kestros::testing::DeviceTest {
protected:
    // Drops the shared store before the base class tears down, so the next test does not inherit
    // its records.
    void TearDown() override {
        DWXCallHistoryStore::resetForTests();
        DeviceTest::TearDown();
    }
};

TEST_F(CallHistoryStoreTest, RecordsPersistUnderTheRootNewestFirst) {
    DWXRecentCall a;
    a.uniqueId = "A";
    a.callerId = "5550103";
    a.date = 100;
    a.callType = DWXRecentCallTypeNormal;
    // Copied from a, so the two records differ only in the fields set below.
    DWXRecentCall b = a;
    b.uniqueId = "B";
    b.date = 200;
    b.read = true;
    b.bytesOfDataUsed = 4096;
    ASSERT_TRUE(DWXCallHistoryStore::sharedInstance()->addToCallHistory(a));
    ASSERT_TRUE(DWXCallHistoryStore::sharedInstance()->addToCallHistory(b));
    EXPECT_TRUE(std::filesystem::exists(root() / "var/mobile/Library/CallHistoryDB/CallHistory.storedata"));
    DWXCallHistoryStore::resetForTests();  // a new process reads the same file
    auto calls = DWXCallHistoryStore::sharedInstance()->recentCalls();
    ASSERT_EQ(calls.size(), 2u);
    // Record b was added last but comes first because its date, 200, is later than 100.
    EXPECT_EQ(calls[0], b);
    EXPECT_EQ(calls[1], a);
    // Only b was marked read, so a is the one left.
    auto unread = DWXCallHistoryStore::sharedInstance()->unreadRecentCalls();
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].uniqueId, "A");
    EXPECT_EQ(a.descriptionForShortcutItem().find("5550103"), std::string::npos);
}

}  // namespace
