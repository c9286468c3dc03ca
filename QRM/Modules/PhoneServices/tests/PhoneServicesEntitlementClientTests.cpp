// The phone services with the real entitlement client against a scripted server, so that a
// verdict and an account status travel from the server's answer to Wi-Fi calling being switched on.
#include <gtest/gtest.h>

#include <filesystem>

#include "QRM/Modules/PhoneServices/tests/PhoneServicesEventWiringFixture.h"
#include "QRM/Modules/PhoneServices/tests/ScriptedEntitlementServer.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

// Inside the fixture's namespace: gtest wants one fixture type per suite across the files.
namespace phone_services_testing {
namespace {

// Answers every request sent so far: VoWiFi allowed, a complete account status.
class ScriptedServer : public ScriptedEntitlementServer {
protected:
    void answer(const std::string& action, entitlements::Json& a) const override {
        if (action == "getPhoneServicesAccountStatus") {
            a["address-status"] = 1;
            a["tc-status"] = 1;
            a["provisioning-status"] = 1;
        }
    }
};

TEST_F(EventWiringTest, EntitlementClientAnswersSwitchWiFiCallingOn) {
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    std::filesystem::create_directories(path.parent_path());
    const Value settings = Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/"))},
                                              {"SupportedEntitlements", Value::integer(int64_t(kEntitlementMaskVoWiFi))}});
    ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", settings}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    auto server = std::make_shared<ScriptedServer>();
    entitlements::CarrierEntitlementsController::setTransportForTests(server);
    entitlements::CarrierEntitlementsController::setClientEventSinkForTests([](int32_t, const Value&) {});
    // The entitlement hooks keep their defaults: they reach the process's entitlement client.
    const auto defaults = defaultPhoneServicesEnvironment();
    auto& env = phoneServicesEnvironment();
    env.entitlementStatus = defaults.entitlementStatus;
    env.supportedEntitlements = defaults.supportedEntitlements;
    env.requestSetEntitlement = defaults.requestSetEntitlement;
    env.requestAccountStatus = defaults.requestAccountStatus;
    std::vector<bool> support;
    env.setVoWiFiSupport = [&](bool on) { support.push_back(on); };
    env.copyCarrierIMSConfigValue = [](const std::string& key) -> std::optional<Value> {
        if (key == "EnableWiFiCallingByDefault") return Value(true);
        return std::nullopt;
    };

    makePrimary();
    entitlements::CarrierEntitlementsControllerCell::instance()->wifiAvailabilityChanged(true);
    event::subscriber::ims_info_ready.fire(imsInfo("001010000000001@ims.example"));
    drain();
    ASSERT_EQ(server->count("getEntitlement"), 1u);
    EXPECT_EQ(server->count("getPhoneServicesAccountStatus"), 0u) << "not allowed yet";
    server->answerAll();  // VoWiFi allowed
    drain();
    EXPECT_EQ(primary->wifiCalling()->entitlement(), entitlements::Allowed);
    ASSERT_EQ(server->count("getPhoneServicesAccountStatus"), 1u);
    EXPECT_TRUE(support.empty());
    server->answerAll();  // the account is complete
    drain();
    EXPECT_TRUE(primary->wifiCalling()->isActive());
    EXPECT_EQ(support, std::vector<bool>{true});

    primary.reset();
    for (auto& s : server->sent) s.completion = nullptr;
    drain();
    entitlements::CarrierEntitlementsController::setTransportForTests(nullptr);
    entitlements::CarrierEntitlementsController::setClientEventSinkForTests(nullptr);
}

}  // namespace
}  // namespace phone_services_testing
