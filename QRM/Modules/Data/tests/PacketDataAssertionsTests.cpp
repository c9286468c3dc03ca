#include "QRM/Modules/Data/PacketDataAssertions.h"

#include <gtest/gtest.h>

#include "QRM/Modules/Data/tests/DataTestSupport.h"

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

}  // namespace
}  // namespace datatest
