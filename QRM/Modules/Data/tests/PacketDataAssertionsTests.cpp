#include "QRM/Modules/Data/PacketDataAssertions.h"

#include <gtest/gtest.h>

#include "QRM/Modules/Data/tests/DataTestSupport.h"
#include "QRM/Modules/Data/tests/RecordingRadioModule.h"
#include "Telvane/Source/Preferences/TelvanePreferences.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"

namespace datatest {
namespace {

class VVMAssertionRules : public DataServiceTest {
protected:
    bool withTunnel() const override { return false; }
};

TEST_F(VVMAssertionRules, RoamingOnlyRefusesWhileRegisteredRoaming) {
    struct Case {
        VVMRuleInputs in;
        bool allowed;
        const char* refusal;
    };
    VVMRuleInputs home;
    home.hasRadioSimModes = true;
    home.registrationStatus = 4;
    home.radioSimMode = 2;
    VVMRuleInputs roaming = home;
    roaming.registrationStatus = 5;
    VVMRuleInputs roamingIgnored = roaming;
    roamingIgnored.ignoresIntlDataRoaming = true;
    VVMRuleInputs single = home;
    single.radioSimMode = 1;
    VVMRuleInputs unregistered = home;
    unregistered.registrationStatus = 1;
    VVMRuleInputs overWifi = home;
    overWifi.wifiStatus = 1;
    overWifi.servicesOnInternetMask = 0x2;
    const Case cases[] = {
        {home, true, ""},
        {roaming, false, "Roaming internationally, therefore VVM assertions aren't allowed"},
        {roamingIgnored, true, ""},
        {single, false, "Device is in single mode, therefore VVM assertions aren't allowed"},
        {unregistered, false, "Not voice registered, therefore VVM assertions aren't allowed"},
        {overWifi, false, "VVM server can be reached over Internet, therefore don't need VVM assertion"},
        {VVMRuleInputs{}, false, ""},
    };
    for (const Case& c : cases) {
        std::string refusal;
        EXPECT_EQ(isVVMAssertionAllowed(c.in, &refusal), c.allowed) << c.refusal;
        EXPECT_EQ(refusal, c.refusal);
    }
}

class PacketDataAssertionsTest : public DataServiceTest {
protected:
    qpc_object_t take(const char* request) {
        qpc_object_t r = DataHandlerTest::request(request);
        qpc_dictionary_set_string(r, "kAssertionName", "holder");
        return r;
    }
};

TEST_F(PacketDataAssertionsTest, TetheringIsHeldUntilItsLastHolderGoes) {
    getProductCapabilities().fSupportsTethering = true;
    auto first = connect({"spi"});
    auto second = connect({"spi"});
    first->sendWithReply(take("kPacketCreateTetheringAssertion"));
    second->sendWithReply(take("kPacketCreateTetheringAssertion"));
    drain();
    EXPECT_TRUE(controller().getTetheringAssertion());
    first->cancel();
    drain();
    EXPECT_TRUE(controller().getTetheringAssertion());
    second->cancel();
    drain();
    EXPECT_FALSE(controller().getTetheringAssertion());
    EXPECT_TRUE(logged("No more tethering assertion. Taking it down."));
}

TEST_F(PacketDataAssertionsTest, ANewTetheringKindReactivatesWhatIsAsserted) {
    clearLogged();
    server().execute_sync([this] { registerPacketDataAssertions(server(), 2); });
    drain();
    EXPECT_TRUE(logged(" due to TetheringAssertion::create force=false"));
    EXPECT_TRUE(isPacketDataAssertionRegistered("pdp 1"));
    EXPECT_TRUE(isPacketDataAssertionRegistered(TetheringAssertion::kName));
}

// The visual-voicemail kind is there from the start on products with radio SIM modes only.
TEST_F(PacketDataAssertionsTest, TheVisualVoicemailKindIsRegisteredOnlyWithRadioSimModes) {
    for (bool modes : {false, true}) {
        getProductCapabilities().fSwitchesRadioSimMode = modes;
        server().execute_sync([this] { registerPacketDataAssertions(server(), 1); });
        drain();
        EXPECT_EQ(isPacketDataAssertionRegistered(VVMAssertion::kName), modes) << modes;
    }
}

TEST_F(PacketDataAssertionsTest, HighSpeedHoldersFireTheirEvents) {
    int added = 0, removed = 0;
    auto a = event::data::hscdAssertionAdded.connect([&] { ++added; });
    auto r = event::data::hscdAssertionAllRemoved.connect([&] { ++removed; });
    auto first = connect({"spi"});
    auto second = connect({"spi"});
    first->sendWithReply(take("kPacketCreateHighSpeedCellularDataAssertion"));
    second->sendWithReply(take("kPacketCreateHighSpeedCellularDataAssertion"));
    drain();
    first->cancel();
    second->cancel();
    drain();
    EXPECT_EQ(added, 2);
    EXPECT_EQ(removed, 1);
    a.disconnect();
    r.disconnect();
}

TEST_F(PacketDataAssertionsTest, SuspendDormancyHoldsTheRadioAwakeUntilItsLastHolderGoes) {
    RecordingRadioModule radio;
    auto first = connect({"spi"});
    auto second = connect({"spi"});
    first->send(take("kPacketCreateDormancySuspendAssertion"));
    second->send(take("kPacketCreateDormancySuspendAssertion"));
    drain();
    EXPECT_EQ(radio.calls, (std::vector<std::string>{"suspend", "suspend"}));
    first->cancel();
    drain();
    EXPECT_EQ(radio.calls.size(), 2u);
    second->cancel();
    drain();
    EXPECT_EQ(radio.calls, (std::vector<std::string>{"suspend", "suspend", "resume", "restart"}));
    EXPECT_TRUE(logged("No more Fast Dormancy assertions are held, re-starting dormancy timer"));
}

class VVMAssertionTest : public PacketDataAssertionsTest {
protected:
    void SetUp() override {
        PacketDataAssertionsTest::SetUp();
        getProductCapabilities().fSupportsVisualVoicemail = true;
        getProductCapabilities().fSwitchesRadioSimMode = true;
        modes = RestAssertionManager<radio_mode_toggle>::create([this](int64_t v) { published.push_back(v); });
        VVMAssertion::setModeManagerForTests(modes);
        vvm = getVVMAssertion();
        // Registered at home, dual mode: holdings are allowed.
        vvm->registrationStatusChanged(4);
        vvm->radioSimModeChanged(2);
        drain();
    }
    void TearDown() override {
        vvm.reset();
        VVMAssertion::setModeManagerForTests(nullptr);
        modes.reset();
        PacketDataAssertionsTest::TearDown();
    }
    std::shared_ptr<RestAssertionManager<radio_mode_toggle>> modes;
    std::vector<int64_t> published;
    std::shared_ptr<VVMAssertion> vvm;
};

TEST_F(VVMAssertionTest, AHolderAsksForSingleModeAndHearsTheEventOnceTheRadioIsInIt) {
    ASSERT_TRUE(vvm->isAllowed());
    auto client = connect({"spi"});
    client->sendWithReply(take("kPacketCreateVVMAssertion"));
    drain();
    EXPECT_EQ(vvm->modeAssertionCount(), 1u);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back(), 1) << "single mode asked for";
    EXPECT_FALSE(logged("VVM assertion active for holder")) << "the radio is still in dual mode";
    // A second holding from the same client is refused; the first stays.
    client->sendWithReply(take("kPacketCreateVVMAssertion"));
    drain();
    EXPECT_TRUE(logged("holder: Already holding a VVM assertion."));
    EXPECT_EQ(vvm->modeAssertionCount(), 1u);

    vvm->radioSimModeChanged(1);
    drain();
    EXPECT_TRUE(logged("Radio SIM mode changing to"));
    EXPECT_EQ(loggedCount("VVM assertion active for holder"), 1u);
    client->cancel();
    drain();
    EXPECT_TRUE(logged("No more QPC VVM assertions."));
    EXPECT_EQ(vvm->modeAssertionCount(), 0u);
}

TEST_F(VVMAssertionTest, AProductWithoutRadioSimModesRefusesQuietly) {
    getProductCapabilities().fSwitchesRadioSimMode = false;
    clearLogged();
    EXPECT_FALSE(vvm->isAllowed());
    auto client = connect({"spi"});
    client->sendWithReply(take("kPacketCreateVVMAssertion"));
    drain();
    EXPECT_EQ(vvm->modeAssertionCount(), 0u);
    EXPECT_FALSE(logged("therefore VVM assertions aren't allowed"));
}

TEST_F(VVMAssertionTest, ModeSwitchWaitsForIdleDataAndActivationForRegistrationOrThirtySeconds) {
    vvm->dataUsageStatusChanged(1);
    drain();
    auto client = connect({"spi"});
    client->sendWithReply(take("kPacketCreateVVMAssertion"));
    drain();
    EXPECT_EQ(vvm->modeAssertionCount(), 0u) << "pending while data is busy";

    // Registration lost, then data goes idle: the mode switch is made, activation waits.
    vvm->registrationStatusChanged(1);
    vvm->dataUsageStatusChanged(0);
    drain();
    EXPECT_TRUE(logged("Data usage is idle, creating pending VVM assertions"));
    EXPECT_EQ(vvm->modeAssertionCount(), 1u);
    EXPECT_TRUE(logged("Cannot activate assertion since we aren't registered"));
    EXPECT_TRUE(vvm->registrationTimerRunning());
    vvm->radioSimModeChanged(1);
    drain();
    EXPECT_EQ(loggedCount("Registration status timer is being reset"), 1u) << "a running timer is not restarted";
    EXPECT_FALSE(logged("VVM assertion active for holder"));

    advance(std::chrono::milliseconds(VVMAssertion::kRegistrationTimerMs - 1));
    EXPECT_FALSE(logged("Timer expired"));
    advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(logged("Timer expired, attempting to activate assertion"));
    EXPECT_EQ(loggedCount("VVM assertion active for holder"), 1u);
    EXPECT_FALSE(vvm->registrationTimerRunning());
    advance(std::chrono::milliseconds(VVMAssertion::kRegistrationTimerMs));
    EXPECT_EQ(loggedCount("Timer expired"), 1u) << "one-shot";
}

}  // namespace
}  // namespace datatest
