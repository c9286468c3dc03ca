// A local short code dialled over Wi-Fi calling with location services off, between real
// processes: a wrist device whose relay account (provisioned first on the test's root, as a paired
// device keeps it) registers on IMS over Wi-Fi through the stand-in agent, with the device
// simulator's location switch off. A client of the daemon dials 611, which the relayed carrier
// configuration lists as a local short code: the daemon refuses the dial and puts up the alert
// that sends the user to the location settings, with its texts from the telephony framework.
// With location services on, the same call waits for the civic address and carries it.
#include <system_error>

#include "QRM/Modules/IMS/tests/WristImsProcessFixture.h"
#include "kestros/location/SimulatedLocation.h"
#include "kestros/usernotif/Testing.h"
#include "kestros/usernotif/UserNotification.h"

namespace {

using namespace wrist_ims;
namespace un = kestros::usernotif;

class ShortCodeDialProcessTest : public WristImsProcessTest {
protected:
    // The shell's notices, served here.
    void startServices() override {
        notices_ = un::testing::TestService::start();
        ASSERT_TRUE(notices_);
    }
    void stopServices() override {
        if (notices_) notices_->stop();
    }
    void prepareDevice() override {
        // Location services are off on this device, as the device simulator leaves its switch.
        fs::create_directories(kestros::root::path(kestros::location::kSimulatedSettingsPath).parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(kestros::root::path(kestros::location::kSimulatedSettingsPath),
                                              Value::dictionary({{kestros::location::kLocationServicesEnabledKey, false}}),
                                              kestros::plist::Format::Xml));
        // The telephony framework with its string tables, as root install places it.
        std::error_code ec;
        fs::create_directories(root() / "System/Library/Frameworks", ec);
        fs::copy(fs::path(KESTROS_SOURCE_DIR) / "kestros/bundle/resources/Fonika.framework",
                 root() / "System/Library/Frameworks/Fonika.framework", fs::copy_options::recursive, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    // And for the phone application that dials.
    std::vector<std::string> selfRoles() const override { return {"spi", "phone"}; }
    // The relayed carrier configuration lists 611 as a local short code.
    std::vector<std::string> localShortCodes() const override { return {"611"}; }

    std::shared_ptr<un::testing::TestService> notices_;
};

TEST_F(ShortCodeDialProcessTest, AShortCodeOverWifiWithLocationServicesOffIsRefusedWithTheLocationAlert) {
    startOnWifi();
    if (HasFatalFailure()) return;
    // Calls go over Wi-Fi calling now.
    registerVoiceOnWifi();
    if (HasFatalFailure()) return;

    Client phone;
    auto dial = Client::request("kCallModelDial");
    q::qpc_dictionary_set_string(dial, "kPhoneNumber", "611");
    q::qpc_dictionary_set_string(dial, "kSource", "");
    q::qpc_dictionary_set_int64(dial, "kCallTypes", 0);
    q::qpc_object_t reply = phone.sendSync(dial);
    ASSERT_TRUE(reply && q::qpc_get_type(reply) == q::QPC_TYPE_DICTIONARY);
    EXPECT_TRUE(logged("Dialed number matches shortcodeNumber. locationService is disabled"));
    EXPECT_TRUE(logged("Cannot dial number: ")) << "the dial was refused";
    // The refused call is not kept: the client finds no call, and the agent was asked for none.
    auto next = Client::request("kCallModelGetNextCallInfo");
    q::qpc_dictionary_set_int64(next, "kCallTypes", 3);
    q::qpc_dictionary_set_int64(next, "kCallCookie", 0);
    q::qpc_object_t calls = phone.sendSync(next);
    ASSERT_TRUE(calls && q::qpc_get_type(calls) == q::QPC_TYPE_DICTIONARY);
    EXPECT_EQ(q::qpc_dictionary_get_value(calls, "kCallCookie"), nullptr) << "no call in the list";
    EXPECT_EQ(countOf(agentRequests(), "kCallStart"), 0u);

    // The alert, as the shell receives it.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& r : notices_->requests())
            if (r.getString("kRequest") == "displayAlert") return true;
        return false;
    })) << "no alert was shown";
    Value shown;
    for (const auto& r : notices_->requests())
        if (r.getString("kRequest") == "displayAlert") shown = r;
    EXPECT_EQ(shown["kContents"].getString(un::kAlertMessageKey),
              "To call 611 over Wi-Fi, turn on Location Services in Settings > Privacy > Location Services.");
    EXPECT_EQ(shown["kContents"].getString(un::kDefaultButtonTitleKey), "Cancel");
    EXPECT_EQ(shown["kContents"].getString(un::kAlternateButtonTitleKey), "Settings");
    EXPECT_TRUE(logged("Show location service off alert. number: '611'"));

    // The daemon goes once the agent has ended the registration it holds.
    auto stopped = std::async(std::launch::async, [this] { return harness_.stop(kDaemon); });
    EXPECT_TRUE(waitUntil([] { return countOf(agentRequests(), "kRegDeRegister") > 0; }));
    EXPECT_TRUE(playAgentEvent(kRegistrationTerminatedEvent, q::qpc_dictionary_create()));
    EXPECT_EQ(stopped.get(), 0);
}

// The same short code with location services on and a position known: the call waits for the
// civic address, which the location service hands the daemon, and goes to the agent with it.
class ShortCodeDialWithLocationProcessTest : public WristImsProcessTest {
protected:
    static constexpr double kLatitude = 37.25;
    static constexpr double kLongitude = -121.75;

    void prepareDevice() override {
        fs::create_directories(kestros::root::path(kestros::location::kSimulatedSettingsPath).parent_path());
        ASSERT_TRUE(kestros::plist::writeFile(kestros::root::path(kestros::location::kSimulatedSettingsPath),
                                              Value::dictionary({{kestros::location::kLocationServicesEnabledKey, true}}),
                                              kestros::plist::Format::Xml));
        // The device simulator's position, as fine as Wi-Fi calling wants it.
        ASSERT_TRUE(kestros::plist::writeFile(kestros::root::path(kestros::location::kSimulatedFixPath),
                                              Value::dictionary({{"Latitude", kLatitude},
                                                                 {"Longitude", kLongitude},
                                                                 {"HorizontalAccuracy", 20.0}}),
                                              kestros::plist::Format::Xml));
    }
    std::vector<std::string> selfRoles() const override { return {"spi", "phone"}; }
    std::vector<std::string> localShortCodes() const override { return {"611"}; }

    size_t occurrences(const std::string& text) const {
        const std::string log = daemonLog();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
        return n;
    }
};

TEST_F(ShortCodeDialWithLocationProcessTest, AShortCodeOverWifiGoesOutWithTheCivicAddress) {
    startOnWifi();
    if (HasFatalFailure()) return;
    registerVoiceOnWifi();
    if (HasFatalFailure()) return;

    // The determination asks the mobile helper for an address once it holds the position: the
    // system determination asked once already, for the country alone.
    const std::string asked = "FNKLocationBasedCountryDetermination Requesting Current Civic Info";
    const size_t askedBefore = occurrences(asked);
    Client phone;
    auto dial = Client::request("kCallModelDial");
    q::qpc_dictionary_set_string(dial, "kPhoneNumber", "611");
    q::qpc_dictionary_set_string(dial, "kSource", "");
    q::qpc_dictionary_set_int64(dial, "kCallTypes", 0);
    q::qpc_object_t reply = phone.sendSync(dial);
    ASSERT_TRUE(reply && q::qpc_get_type(reply) == q::QPC_TYPE_DICTIONARY);
    ASSERT_TRUE(logged("Requested civic info, pending the call until we get an update w/ the location information"));
    ASSERT_TRUE(waitUntil([&] { return occurrences(asked) > askedBefore; }))
        << "the position never reached the determination";
    EXPECT_TRUE(startCallOptions().empty()) << "the call waits for the address";

    // The address for that position, as the location service hands it over.
    auto civic = Client::request("kSetCivicInfoBasedOnCurrentLocation");
    q::qpc_dictionary_set_string(civic, "kCountryCodeBasedOnCurrentLocation", "US");
    q::qpc_dictionary_set_string(civic, "kStateBasedOnCurrentLocation", "CA");
    q::qpc_dictionary_set_string(civic, "kCityBasedOnCurrentLocation", "Fernwick Bay");
    q::qpc_dictionary_set_string(civic, "kPostalCodeBasedOnCurrentLocation", "99955");
    location_->send(civic);

    std::vector<q::qpc_object_t> starts;
    ASSERT_TRUE(waitUntil([&] {
        starts = startCallOptions();
        return !starts.empty();
    })) << "the agent was never asked to start the call";
    EXPECT_TRUE(logged("Got civic location information, continuing with call"));
    const q::qpc_object_t& options = starts.back();
    EXPECT_TRUE(q::qpc_dictionary_get_bool(options, "kIMSCallIsShortCode"));
    EXPECT_EQ(q::qpc_dictionary_get_double(options, "kIMSCallLatitude"), kLatitude);
    EXPECT_EQ(q::qpc_dictionary_get_double(options, "kIMSCallLongitude"), kLongitude);
    auto text = [&](const char* key) {
        const char* v = q::qpc_dictionary_get_string(options, key);
        return std::string(v ? v : "<none>");
    };
    EXPECT_EQ(text("kIMSCallCountry"), "US");
    EXPECT_EQ(text("kIMSCallState"), "CA");
    EXPECT_EQ(text("kIMSCallCity"), "Fernwick Bay");
    EXPECT_EQ(text("kIMSCallPostalCode"), "99955");
}

}  // namespace
