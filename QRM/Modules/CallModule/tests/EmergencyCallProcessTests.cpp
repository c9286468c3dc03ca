// An emergency call of a paired wrist device registered on IMS over Wi-Fi, between real
// processes: the relay account is provisioned first, in this process, as the secondary's relay
// control leaves it on the test's device root; then the daemon and the stand-in IMS agent run
// under the launcher on that root, a client dials the emergency number through the daemon's
// service, and the start-call request is read from the agent's control service.
#include "QRM/Modules/IMS/tests/WristImsProcessFixture.h"

namespace {

using namespace wrist_ims;

constexpr const char* kWifiAccessInfo = "0a1b2c3d4e5f";

class EmergencyCallProcessTest : public WristImsProcessTest {
protected:
    void prepareDevice() override {
        // The carrier lets emergency calls ride the IMS PDN over Wi-Fi.
        const auto carrierPrefs = root() / "var/mobile/Library/Preferences/com.quillon.carrier.plist";
        fs::create_directories(carrierPrefs.parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(
                        carrierPrefs, Value::dictionary({{"Voice", Value::dictionary({{"E911OverITechSupported", true}})}}),
                        kestros::plist::Format::Xml)
                        .ok());
    }
    // And for the phone application that dials.
    std::vector<std::string> selfRoles() const override { return {"spi", "phone"}; }
    std::vector<kestros::plist::Entry> extraSignaling() const override {
        return {{"WifiAccessInfo", Value(std::string(kWifiAccessInfo))}};
    }

};

TEST_F(EmergencyCallProcessTest, AnEmergencyCallOverWifiNamesItsAccessToTheAgent) {
    startOnWifi();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([] { return countOf(agentRequests(), "kRegSendInfo") > 0; })) << "no registration was sent";

    // Registered for voice over Wi-Fi.
    Client client;
    client.registerFor(kImsConnectionChangedEvent);
    const size_t upsBefore = client.connectionUps();
    auto services = q::qpc_dictionary_create();
    q::qpc_dictionary_set_int64(services, "kRegServicesMask", 3);
    ASSERT_TRUE(playAgentEvent(kRegistrationActiveEvent, services));
    ASSERT_TRUE(waitUntil([&] { return client.connectionUps() > upsBefore; }));
    ASSERT_TRUE(logged("IMS Voice is enabled on WiFi")) << "the call controller heard of the registration";

    // The phone application dials the emergency number.
    auto dial = Client::request("kCallModelDial");
    q::qpc_dictionary_set_string(dial, "kPhoneNumber", "911");
    q::qpc_dictionary_set_int64(dial, "kCallTypes", 2);
    q::qpc_object_t reply = client.sendSync(dial);
    ASSERT_TRUE(reply && q::qpc_get_type(reply) == q::QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(q::qpc_dictionary_get_bool(reply, "kValid"));

    std::vector<q::qpc_object_t> starts;
    ASSERT_TRUE(waitUntil([&] {
        starts = startCallOptions();
        return !starts.empty();
    })) << "the agent was never asked to start the call";
    const q::qpc_object_t& options = starts.back();
    EXPECT_TRUE(q::qpc_dictionary_get_bool(options, "kCallIsEmergency"));
    const char* type = q::qpc_dictionary_get_string(options, "kRegNetworkType");
    const char* info = q::qpc_dictionary_get_string(options, "kRegNetworkInfo");
    EXPECT_STREQ(type ? type : "<none>", "IEEE-802.11a");
    EXPECT_STREQ(info ? info : "<none>", kWifiAccessInfo) << "the relay account's Wi-Fi access text";
    EXPECT_NE(q::qpc_dictionary_get_value(options, "kRegNetworkInterface"), nullptr);
    // The registration model of a device without a baseband answers full service.
    EXPECT_NE(q::qpc_dictionary_get_value(options, "kRegIsLimitedService"), nullptr);
    EXPECT_FALSE(q::qpc_dictionary_get_bool(options, "kRegIsLimitedService"));
    EXPECT_TRUE(logged("emergency params: isHomeCountry = true isLimitedService = false"));
}

}  // namespace
