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

#include <future>
#include <thread>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Thread.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDPreferences.h"

namespace {

using namespace kestros;

class DaemonQueriesTest : public kestros::testing::DeviceTest {};

TEST_F(DaemonQueriesTest, LanguagesNeedACodeAndOtherwiseTheDevicesListOrEnglishUS) {
    EXPECT_FALSE(VLDIsLanguageSupported(std::nullopt));
    EXPECT_TRUE(VLDIsLanguageSupported("en-US"));
    EXPECT_FALSE(VLDIsLanguageSupported("fr-FR"));
    auto path = root::path("/System/Library/Assistant/SupportedLanguages.plist");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(root::writeFileAtomically(path, *plist::encodeXml(plist::Value::array({plist::Value("fr-FR")}))).ok());
    EXPECT_TRUE(VLDIsLanguageSupported("fr-FR"));
    EXPECT_FALSE(VLDIsLanguageSupported("en-US"));
    VLDPreferences::sharedPreferences().setLanguageCode("fr-FR");
    EXPECT_TRUE(VLDIsCurrentLanguageSupported());
}

TEST_F(DaemonQueriesTest, ForcedHourCyclePrefersTwentyFourHours) {
    EXPECT_FALSE(VLDForcedHourCycle());
    prefs::setAppValue("QuillonICUForce12HourTime", plist::Value(true), prefs::kAnyApplication);
    EXPECT_EQ(VLDForcedHourCycle(), false);
    prefs::setAppValue("QuillonICUForce24HourTime", plist::Value(true), prefs::kAnyApplication);
    EXPECT_EQ(VLDForcedHourCycle(), true);
}

TEST_F(DaemonQueriesTest, DeviceManagementQueries) {
    namespace mdm = prefs::mdm;
    EXPECT_FALSE(VLDIsProfanityFilterForced());
    EXPECT_FALSE(VLDIsVoiceDialingRestricted());
    EXPECT_TRUE(VLDIsActivityContinuationAllowed());
    ASSERT_TRUE(mdm::setEffectiveBoolValue(mdm::kForceAssistantProfanityFilter, mdm::kBoolYes).ok());
    ASSERT_TRUE(mdm::setEffectiveBoolValue(mdm::kAllowVoiceDialing, mdm::kBoolNo).ok());
    ASSERT_TRUE(mdm::setEffectiveBoolValue(mdm::kAllowActivityContinuation, mdm::kBoolNo).ok());
    EXPECT_TRUE(VLDIsProfanityFilterForced());
    EXPECT_TRUE(VLDIsVoiceDialingRestricted());
    EXPECT_FALSE(VLDIsActivityContinuationAllowed());
}

TEST_F(DaemonQueriesTest, TheExperimentGroupIsReadOnce) {
    prefs::setAppValue("ExperimentGroup", plist::Value("trekmor"), "com.quillon.da");
    EXPECT_TRUE(VLDIsExperimentGroupDevice());
    prefs::setAppValue("ExperimentGroup", plist::Value("control"), "com.quillon.da");
    EXPECT_TRUE(VLDIsExperimentGroupDevice());
}

TEST_F(DaemonQueriesTest, TheWristDeviceNeverCountsAsUnlockedSinceBoot) {
    EXPECT_TRUE(VLDIsPeltoDevice());
    EXPECT_FALSE(VLDIsNotPeltoDevice());
    EXPECT_FALSE(VLDHasUnlockedSinceBootExceptPelto());
    device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
    EXPECT_TRUE(VLDHasUnlockedSinceBootExceptPelto());
    device::clearAnswersForTests();
    EXPECT_TRUE(VLDIsFirstUnlockNotification(security::keybag::kFirstUnlockNotification));
    EXPECT_FALSE(VLDIsFirstUnlockNotification(security::keybag::kLockStatusNotification));
}

TEST_F(DaemonQueriesTest, TheLibraryDirectoryIsMadeOnFirstUse) {
    auto dir = VLDAssistantLibraryDirectoryURL();
    EXPECT_EQ(dir, root::path("/var/mobile/Library/Assistant"));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(VLDManagedObjectsDatabaseURL(), dir / "ManagedObjects.sqlite");
}

TEST_F(DaemonQueriesTest, PowerLogEventsGoOffTheCallersQueueAndOnlyWhenThePowerLogTakesThem) {
    VLDPowerLogEvent("ClientConnection", plist::Value::dictionary({{VLDPowerLogEventName, plist::Value("Start")}}));
    EXPECT_TRUE(metrics::recorder().ofKind(metrics::Kind::PowerLog).empty());
    drain();
    auto logged = metrics::recorder().ofKind(metrics::Kind::PowerLog);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].category, "38");
    EXPECT_EQ(logged[0].name, "ClientConnection");

    metrics::setPowerLogAcceptsRegisteredEvents(38, "velorad", false);
    VLDPowerLogEvent("ClientConnection", plist::Value::dictionary({}));
    drain();
    EXPECT_EQ(metrics::recorder().ofKind(metrics::Kind::PowerLog).size(), 1u);
}

TEST_F(DaemonQueriesTest, AWorkerWhoseCpuLimitIsRefusedRunsTimeSharedAtItsPriority) {
    // Tests never get fixed priorities or CPU limits from the kernel: the fall-back path.
    auto schedule = std::async(std::launch::async, [] {
                        VLDRootQueueConfigureThread(46);
                        return dispatch::Thread::currentSchedule();
                    }).get();
    EXPECT_EQ(schedule.priority, 46);
    EXPECT_TRUE(schedule.timeShared);
    EXPECT_EQ(schedule.cpuLimitPercent, 0);
}

class RootQueueTest : public kestros::testing::ThreadedDeviceTest {};

TEST_F(RootQueueTest, TheSharedRootQueuesWorkersConfigureThemselvesBeforeTheirFirstBlock) {
    EXPECT_FALSE(VLDGetSharedRootQueue());
    VLDCreateSharedRootQueue();
    auto q = VLDGetSharedRootQueue();
    ASSERT_TRUE(q);
    std::promise<dispatch::Thread::Schedule> ran;
    auto serial = dispatch::Queue::createSerial("VLDDaemon", q);
    serial->async([&] { ran.set_value(dispatch::Thread::currentSchedule()); });
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(f.get().priority, 46);
}

}  // namespace
