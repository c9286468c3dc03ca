#include <gtest/gtest.h>

#include <regex>

#include "kestros/af/AFConstants.h"
#include "kestros/lks/Service.h"
#include "kestros/net/NetError.h"
#include "velorad/Daemon/VLDUtilities.h"

namespace {

using kestros::Error;
using kestros::af::kAFAssistantErrorDomain;

TEST(UtilitiesTest, IdentifiersHaveTheirFixedForms) {
    std::string uuid = VLDCreateUUIDString();
    EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << uuid;
    EXPECT_NE(uuid, VLDCreateUUIDString());
    std::string object = VLDCreateDomainObjectIdentifier();
    EXPECT_EQ(object.rfind("amos://", 0), 0u);
    EXPECT_EQ(object.size(), 7u + 36u);
    EXPECT_EQ(VLDCommittedDomainObjectIdentifier("amos://X"), "amos://X?committed=yes");
    EXPECT_EQ(VLDCreateCommandKey("com.example.alarm", "VCOAlarmCreate"), "com.example.alarm#VCOAlarmCreate");
}

TEST(UtilitiesTest, HexStringIsLowerCaseTwoCharactersAByte) {
    const uint8_t bytes[] = {0x00, 0xAB, 0x5F, 0xF0};
    EXPECT_EQ(hexStringFromBytes(bytes, 0), "");
    EXPECT_EQ(hexStringFromBytes(bytes, 2), "00ab");
    EXPECT_EQ(hexStringFromBytes(bytes, 4), "00ab5ff0");
}

TEST(UtilitiesTest, ApplicationStateNames) {
    struct Case {
        int64_t state;
        const char* name;
    } cases[] = {{1, "Terminated"},  {2, "Suspended"},      {4, "BackgroundRunning"}, {8, "ForegroundRunning"},
                 {16, "ProcessServer"}, {32, "RunningObscured"}, {3, "Unknown"},         {0, "Unknown"}};
    for (const auto& c : cases) EXPECT_STREQ(VLDApplicationStateName(c.state), c.name) << c.state;
}

Error assistant(int64_t code) { return Error(kAFAssistantErrorDomain, code); }

TEST(UtilitiesTest, ErrorPredicates) {
    const Error posix51 = Error::posix(51), posix60 = Error::posix(60), posix54 = Error::posix(54),
                posix32 = Error::posix(32), posix12 = Error::posix(12);
    const Error url1(kestros::net::kURLErrorDomain, 1), url3(kestros::net::kURLErrorDomain, 3);
    const Error conn4(VLDVeloraConnectionErrorDomain, 4), conn6(VLDVeloraConnectionErrorDomain, 6);
    const Error peer0(VLDPeerStreamConnectionErrorDomain, 0), peer1(VLDPeerStreamConnectionErrorDomain, 1);
    const Error lks(kestros::lks::kLKSErrorDomain, 9);
    Error companionPeerFinal = assistant(1000);
    companionPeerFinal.setUnderlying(peer0);
    Error companionPeerTransient = assistant(1001);
    companionPeerTransient.setUnderlying(peer1);
    Error companionUnreachable = assistant(1001);
    companionUnreachable.setUnderlying(posix51);

    struct Case {
        const char* name;
        const Error& e;
        bool unreachable, retryableConnection, retryableSession, peerConnection, peerRemote;
    } cases[] = {
        {"posix 51", posix51, true, false, false, false, true},
        {"posix 60", posix60, false, true, false, false, false},
        {"posix 54", posix54, false, true, true, false, true},
        {"posix 32", posix32, false, true, true, false, true},
        {"posix 12", posix12, false, true, true, false, false},
        {"url 1", url1, true, false, false, false, true},
        {"url 3", url3, false, true, true, false, false},
        {"connection 4", conn4, true, false, false, false, true},
        {"connection 6", conn6, false, true, true, false, false},
        {"peer 0", peer0, false, true, true, true, false},
        {"lks", lks, false, true, true, true, false},
        {"assistant 300", assistant(300), false, true, false, false, false},
        {"assistant 6", assistant(6), false, true, false, false, false},
        {"assistant 5", assistant(5), false, true, true, false, false},
        {"companion, bare", assistant(1000), false, true, true, false, false},
        {"companion, peer final", companionPeerFinal, false, false, false, false, false},
        {"companion, peer transient", companionPeerTransient, false, true, true, false, false},
        {"companion, unreachable", companionUnreachable, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vld_isUnreachableError(c.e), c.unreachable) << c.name;
        EXPECT_EQ(vld_isRetryableConnectionError(c.e), c.retryableConnection) << c.name;
        EXPECT_EQ(vld_isRetryableSessionError(c.e), c.retryableSession) << c.name;
        EXPECT_EQ(vld_isPeerConnectionError(c.e), c.peerConnection) << c.name;
        EXPECT_EQ(vld_isPeerRemoteError(c.e), c.peerRemote) << c.name;
    }
    EXPECT_TRUE(vld_isAssistantNotReadyError(assistant(6)));
    EXPECT_FALSE(vld_isAssistantNotReadyError(Error::posix(6)));
    EXPECT_TRUE(vld_isUnrecoverablePeerError(Error(VLDPeerStreamConnectionErrorDomain, 2)));
    EXPECT_FALSE(vld_isUnrecoverablePeerError(peer1));
}

}  // namespace
