#include <gtest/gtest.h>

#include "QRM/Modules/CallModule/CallInfo.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class CallRecordsTest : public kestros::testing::DeviceTest {};

TEST_F(CallRecordsTest, DefaultRecordIsNoCall) {
    CallInfo info;
    EXPECT_FALSE(info.isValid());
    EXPECT_EQ(info.dump(), "<no call>");
    EXPECT_EQ(info.callFlags(), 8u | (2u << 16));
    EXPECT_EQ(info.duration(), 0);
    EXPECT_EQ(info.phoneNumber, "NotSet");
    EXPECT_EQ(info.callId, 255u);
}

TEST_F(CallRecordsTest, FlagsWordPacksStatusErrorPresentationAndBits) {
    CallInfo info;
    info.status = CallStatus::kActive;
    info.ccDisconnectError = 17;
    info.direction = CallDirection::MobileTerminated;
    info.callSubType = PhoneCallSubType::VoLTE;
    info.phoneNumberType = kPhoneNumberVoicemail;
    info.multiParty = true;
    info.presentationIndicator = PresentationIndicator::Restricted;
    EXPECT_EQ(info.callFlags(), (17u << 8) | (1u << 16) | (1u << 19) | (1u << 29) | (1u << 30) | (1u << 31));
    info.callSubType = PhoneCallSubType::Wifi;
    info.phoneNumberType = kPhoneNumberOTASP;
    EXPECT_EQ(info.callFlags() & ((1u << 18) | (1u << 19) | (1u << 26)), (1u << 18) | (1u << 26));
}

TEST_F(CallRecordsTest, DisconnectedDurationIsFrozen) {
    CallInfo info;
    info.uuid = newCallUuid();
    info.status = CallStatus::kDisconnected;
    info.startMonotonic = 100;
    info.endMonotonic = 160;
    EXPECT_EQ(info.duration(), 60);
    advance(std::chrono::seconds(500));
    EXPECT_EQ(info.duration(), 60);
    auto now = static_cast<int32_t>(kestros::time::clock().wallNanoseconds() / 1000000000);
    EXPECT_EQ(info.startTime(), now - 60);
    info.status = CallStatus::kActive;
    info.startMonotonic = static_cast<uint32_t>(getMonotonicSeconds()) - 5;
    EXPECT_EQ(info.duration(), 5);
}

// A call that has only just arrived (or never got going) carries no start stamp: however long the
// host has been up, it has lasted nothing and starts now.
TEST_F(CallRecordsTest, CallThatHasNotStartedHasLastedNothing) {
    advance(std::chrono::seconds(2449));
    auto now = static_cast<int32_t>(kestros::time::clock().wallNanoseconds() / 1000000000);
    for (CallStatus status : {CallStatus::kRinging, CallStatus::kWaiting, CallStatus::kDialing,
                              CallStatus::kAlerting, CallStatus::kDisconnected}) {
        SCOPED_TRACE(toString(status));
        CallInfo info;
        info.uuid = newCallUuid();
        info.status = status;
        EXPECT_EQ(info.duration(), 0);
        EXPECT_EQ(info.startTime(), now);
        CurrentCallInfo current = info.toCurrentCallInfo();
        EXPECT_EQ(current.duration(), 0);
        EXPECT_EQ(current.startTime(), now);
    }
}

TEST_F(CallRecordsTest, EnumerationsPrintTheirNamesAndFallbacks) {
    EXPECT_STREQ(toString(kPhoneNumberEmergency), "PhoneNumberType::Emergency");
    EXPECT_STREQ(toString(static_cast<PhoneNumberType>(12)), "Unknown");
    EXPECT_STREQ(toString(static_cast<PhoneCallSubType>(3)), "Unknown");
    EXPECT_STREQ(toString(PhoneCallSubType::SOSAPNCall), "PhoneCallSubType::SOSAPNCall");
    EXPECT_STREQ(toString(static_cast<CallStatus>(9)), "");
    EXPECT_STREQ(toString(CallStatus::kWaitingToDial), "kWaitingToDial");
    EXPECT_STREQ(toString(CallDirection::Unknown), "Unknown");
    EXPECT_STREQ(callSubTypeClientConstant(PhoneCallSubType::SOSAPNCall), "");
    EXPECT_STREQ(callSubTypeClientConstant(PhoneCallSubType::VoLTE), "kFNKCallSubTypeLTE");
    EXPECT_STREQ(toString(CallCommandDriverType::IMS), "CallCommandDriverType::IMS");
}

TEST_F(CallRecordsTest, DumpListsTheFieldsInOrder) {
    CallInfo info;
    info.uuid = uuidFromWords(0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c);
    info.phoneNumber = "+14085551212";
    std::string dump = info.dump();
    EXPECT_EQ(dump.substr(0, 43), "UUID: 00010203-0405-0607-0809-0A0B0C0D0E0F\n");
    EXPECT_NE(dump.find("Call ID: 255\nPhone Number: +14085551212\nPhone Number Type: PhoneNumberType::Normal\n"),
              std::string::npos);
    EXPECT_NE(dump.find("Is in Multi-Pary call: 0\n"), std::string::npos);
}

TEST_F(CallRecordsTest, ClearCodeMustMatchExactly) {
    EXPECT_TRUE(isOmadmClearCode("##80614#"));
    EXPECT_FALSE(isOmadmClearCode("##80614#1"));
    EXPECT_FALSE(isOmadmClearCode(" ##80614#"));
    EXPECT_FALSE(isOtaspNumber("*228"));  // no carrier value
}

TEST_F(CallRecordsTest, RFExposureMessageNeedsTheProductsSarValue) {
    auto& sar = getProductCapabilities().fSarText;
    const std::string saved = sar;
    sar.clear();
    EXPECT_EQ(buildRFExposureMessage(), "");
    sar = "1.19 W/kg";
    std::string text = buildRFExposureMessage();
    sar = saved;
    auto gap = text.find("\n\n");
    ASSERT_NE(gap, std::string::npos) << text;
    EXPECT_NE(text.substr(0, gap).find("1.19 W/kg"), std::string::npos) << text;
    EXPECT_EQ(text.substr(0, gap).find("%@"), std::string::npos) << text;
    EXPECT_NE(text.substr(gap + 2).find("rf-exposure"), std::string::npos) << text;
}

}  // namespace
