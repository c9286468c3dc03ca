#include <gtest/gtest.h>

#include "Fixture.h"
#include "kestros/prefs/Preferences.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRecords.h"

namespace {

using rwdtest::Value;
using S = DWXCallCapabilitiesQPCServer;

class CallCapabilitiesTest : public rwdtest::ServiceTest {
protected:
    void startCapabilities() {
        capabilities = RWDCallCapabilities::sharedInstance();
        drain();
    }
    void setFrameworkPreference(const char* key, Value v) {
        ASSERT_TRUE(kestros::prefs::setAppValue(key, v, DWXBundleIdentifierDialwickFramework));
    }
    std::shared_ptr<RWDCallCapabilities> capabilities;
};

TEST_F(CallCapabilitiesTest, EntitledClientsGetTheFullStateAndOthersThePublicCopy) {
    ASSERT_TRUE(kestros::prefs::setAppValue("lastKnownOutgoingCallerID", Value("+15550130"), DWXBundleIdentifierDialwickFramework));
    startCapabilities();
    auto full = connectCapabilities({DWXCapabilityAccessCallCapabilities});
    auto pub = connectCapabilities({});
    std::optional<DWXCallCapabilitiesState> fullRead, pubRead;
    full->callCapabilitiesState([&](DWXCallCapabilitiesState s) { fullRead = s; });
    pub->callCapabilitiesState([&](DWXCallCapabilitiesState s) { pubRead = s; });
    drain();
    ASSERT_TRUE(fullRead && pubRead);
    EXPECT_EQ(fullRead->outgoingRelayCallerID, "+15550130");
    EXPECT_EQ(pubRead->outgoingRelayCallerID, "");
    EXPECT_TRUE(fullRead->supportsDisplayingTelephonyCalls && pubRead->supportsDisplayingTelephonyCalls);

    // Pushes follow the same rule.
    DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent2, true, false);
    drain();
    ASSERT_FALSE(full->pushedStates().empty());
    ASSERT_FALSE(pub->pushedStates().empty());
    EXPECT_EQ(full->pushedStates().back().outgoingRelayCallerID, "+15550130");
    EXPECT_EQ(pub->pushedStates().back().outgoingRelayCallerID, "");
    EXPECT_TRUE(full->pushedStates().back().wiFiCallingCapabilityInfo.canEnable);
}

TEST_F(CallCapabilitiesTest, ChangeWithoutModifyCapabilityOnlyLogsTheEntitlementLine) {
    DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent2, true, false);
    startCapabilities();
    auto client = connectCapabilities({DWXCapabilityAccessCallCapabilities});
    client->server().call<&S::setWiFiCallingEnabled>(true);
    drain();
    EXPECT_TRUE(logs().contains(
        "Entitlement check: In -[RWDCallCapabilities setWiFiCallingEnabled:], client <RWDQPCClient:"));
    EXPECT_TRUE(logs().contains("lacks capability 'modify-call-capabilities'"));
    EXPECT_FALSE(logs().contains("_setWiFiCallingEnabled:"));
    EXPECT_TRUE(client->pushedStates().empty());
    Value d;
    DWXTelephonyCapabilityCanEnable(kFNKCapabilityAgent2, &d);
    EXPECT_FALSE(d.getBool("kFNKCapabilityStatus").value_or(true));
}

TEST_F(CallCapabilitiesTest, EntitledChangeAsksThePlatformAndPublishesWhenItReports) {
    DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent2, true, false);
    startCapabilities();
    auto client = connectCapabilities({DWXCapabilityAccessCallCapabilities, DWXCapabilityModifyCallCapabilities});
    client->server().call<&S::setWiFiCallingEnabled>(true);
    drain();
    EXPECT_TRUE(logs().contains("_setWiFiCallingEnabled:: asking to change value from 0 to 1"));
    ASSERT_FALSE(client->pushedStates().empty());
    EXPECT_TRUE(client->pushedStates().back().wiFiCallingCapabilityInfo.enabled);
    client->server().call<&S::setWiFiCallingEnabled>(true);
    drain();
    EXPECT_TRUE(logs().contains("not updating value. Is currently 1 and asked to set to 1"));
}

TEST_F(CallCapabilitiesTest, PairedHostStateSurvivesARestart) {
    startCapabilities();
    DWXCallCapabilitiesState host;
    host.visoralAudioAvailable = true;
    capabilities->updatePairedHostDeviceCallCapabilitiesState(host);
    drain();
    EXPECT_TRUE(capabilities->state().visoralAudioAvailable);
    RWDCallCapabilities::resetForTests();
    kestros::prefs::resetForTests();
    startCapabilities();
    EXPECT_TRUE(capabilities->state().visoralAudioAvailable);
    EXPECT_FALSE(capabilities->state().visoralVideoAvailable);
    EXPECT_TRUE(logs().contains("Initialized pairedHostDeviceState:"));
}

TEST_F(CallCapabilitiesTest, StoredPairedHostStateOfTheWrongTypeIsLoggedAndReset) {
    setFrameworkPreference("pairedHostDeviceState", Value("not data"));
    startCapabilities();
    EXPECT_TRUE(logs().contains("Saved pairedHostDeviceStateData was not an NSData type (class=string)"));
    EXPECT_TRUE(logs().contains("Initializing new paired host device state with all values set to NO"));
    auto stored = kestros::prefs::copyAppValue("pairedHostDeviceState", DWXBundleIdentifierDialwickFramework);
    ASSERT_TRUE(stored && stored->isData());
}

TEST_F(CallCapabilitiesTest, CanEnableOverridesLetForceWinOverDisable) {
    setFrameworkPreference("disablecanEnableVoLTECalling", Value(true));
    setFrameworkPreference("forcecanEnableVoLTECalling", Value(true));
    setFrameworkPreference("disablecanEnableWiFiCalling", Value(true));
    DWXTelephonySimulatedSetCapability(kFNKCapabilityAgent2, true, false);
    startCapabilities();
    auto s = capabilities->state();
    EXPECT_TRUE(s.voLTECallingCapabilityInfo.canEnable);
    EXPECT_FALSE(s.wiFiCallingCapabilityInfo.canEnable);
    EXPECT_TRUE(logs().contains("Enabling canEnableVoLTECalling because forcecanEnableVoLTECalling was set to YES"));
}

TEST_F(CallCapabilitiesTest, HostingOverridesForceOffAndDisableOn) {
    setFrameworkPreference("forceHostingVisoralAudioCallSupport", Value(true));
    setFrameworkPreference("disableHostingVisoralVideoCallSupport", Value(true));
    startCapabilities();
    auto s = capabilities->state();
    EXPECT_FALSE(s.supportsHostingVisoralAudioCalls);
    EXPECT_TRUE(s.supportsHostingVisoralVideoCalls);
    EXPECT_TRUE(logs().contains(
        "Enabling supportsHostingVisoralVideoCalls because disableHostingVisoralVideoCallSupport was set to YES"));
}

TEST(MessagingCallCapabilitiesStateTest, DecodesItsTwoFieldsAndSkipsOthers) {
    struct Case {
        const char* name;
        kestros::plist::Bytes bytes;
        bool ok, audio, video;
    } cases[] = {
        {"both", {0x08, 0x01, 0x10, 0x01}, true, true, true},
        {"empty", {}, true, false, false},
        {"unknown fields skipped", {0x18, 0x05, 0x22, 0x01, 0x00, 0x08, 0x01}, true, true, false},
        {"truncated varint", {0x08}, false, false, false},
        {"length past the end", {0x22, 0x05, 0x00}, false, false, false},
        {"field zero", {0x00, 0x01}, false, false, false},
    };
    for (const auto& c : cases) {
        auto m = RWDMessagingCallCapabilitiesState::withData(c.bytes);
        ASSERT_EQ(m != nullptr, c.ok) << c.name;
        if (!m) continue;
        EXPECT_EQ(m->visoralAudioAvailable(), c.audio) << c.name;
        EXPECT_EQ(m->visoralVideoAvailable(), c.video) << c.name;
        EXPECT_EQ(RWDMessagingCallCapabilitiesState::withData(m->data())->visoralAudioAvailable(), c.audio) << c.name;
    }
}

}  // namespace
