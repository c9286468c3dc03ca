// Relay calling on the primary with the real entitlement client against a scripted server.
#include <gtest/gtest.h>

#include <filesystem>

#include "QRM/Modules/PhoneServices/tests/DrumvelPrimaryProvisioningFixture.h"
#include "QRM/Modules/PhoneServices/tests/ScriptedEntitlementServer.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

// Inside the fixture's namespace: gtest wants one fixture type per suite across the files.
namespace phone_services_testing {
namespace {

// Relay calling allowed; two credential sets; a disabling set-provisioning succeeds.
class ScriptedServer : public ScriptedEntitlementServer {
protected:
    // Fills in only the body of the answer, chosen by action; for other actions the answer stays
    // as it came. The two credential sets differ in their digit, so a test can tell which set
    // ended up in which slot.
    void answer(const std::string& action, entitlements::Json& a) const override {
        if (action == "getProvisioning") {
            a["provisioning-elements"] = entitlements::Json::array(
                {{{"name", "NimbrelVoWiFi"},
                  {"status", 6100},
                  {"data", entitlements::Json::array({{{"sip-username", "u0"}, {"sip-password", "p0"}},
                                                      {{"sip-username", "u1"}, {"sip-password", "p1"}}})}}});
        } else if (action == "setProvisioning") {
            a["provisioning-response"] = entitlements::Json::array({{{"name", "NimbrelVoWiFi"}, {"status", 6100}}});
        }
    }
};

TEST_F(DrumvelPrimaryProvisioningTest, TheEntitlementClientCarriesTheProvisioningExchanges) {
    // The directory is made first, since writing the settings does not count on it being there.
    // The settings are in place before this test first takes hold of the controller.
    const auto path = kestros::root::path("/var/mobile/Library/Preferences/com.quillon.carrier.plist");
    std::filesystem::create_directories(path.parent_path());
    // SupportedEntitlements is a bit mask, so the entitlement type is used as a shift count and
    // one bit is set.
    const Value settings =
        Value::dictionary({{"ServerAddress", Value(std::string("https://entitlements.example/"))},
                           {"SupportedEntitlements", Value::integer(int64_t(1u << kEntitlementTypeDrumvel))}});
    ASSERT_TRUE(kestros::plist::writeFile(path, Value::dictionary({{"CarrierEntitlements", settings}}),
                                          kestros::plist::Format::Xml)
                    .ok());
    auto server = std::make_shared<ScriptedServer>();
    // The transport and the event sink belong to the controller class and not to this test, so
    // both are set before the instance is used and taken out again at the end.
    entitlements::CarrierEntitlementsController::setTransportForTests(server);
    entitlements::CarrierEntitlementsController::setClientEventSinkForTests([](int32_t, const Value&) {});
    // The requests go to the process's entitlement client.
    auto& src = drumvelPrimarySources();
    auto controller = entitlements::CarrierEntitlementsControllerCell::instance();
    // These replace the recorders installed by the fixture's SetUp. In this test getRequests and
    // setRequests therefore stay empty, and the exchanges are counted on the server instead.
    src.requestGetProvisioning = [controller](uint32_t mask) { controller->getProvisioning(EntitlementMask(mask)); };
    // The credentials passed in are ignored: the controller gets a default element for the one
    // entitlement type.
    src.requestSetProvisioning = [controller](const IMSCredentialsInfo&) {
        controller->setProvisioning({{kEntitlementTypeDrumvel, entitlements::ProvisioningElement{}}});
    };

    controller->wifiAvailabilityChanged(true);
    // Two tokens match the server's two credential sets. With a single token the configuration
    // would stop at one slot and the size check below would fail.
    readyForSetUp({"tok-0", "tok-1"});
    // The client sends one transaction at a time; the server answers each as it comes.
    for (int round = 0; round < 8 && !relay().copyMainConfig(); ++round) {
        // Draining after the answers lets the control act on them and send its next request before
        // the following round. The limit of eight rounds makes a set-up that never finishes fail
        // at the check on cfg rather than loop forever.
        server->answerAll();
        drain();
    }
    EXPECT_EQ(server->count("setProvisioning"), 1u) << "the invalidation reached the server";
    EXPECT_EQ(server->count("getProvisioning"), 1u);
    EXPECT_FALSE(relay().invalidationNeeded());
    auto cfg = relay().copyMainConfig();
    ASSERT_TRUE(cfg) << "the server's two credential sets became the account";
    ASSERT_TRUE(cfg->get("cfgSlots"));
    EXPECT_EQ(cfg->get("cfgSlots")->size(), 2u);
    // Slots and secrets are paired by index. Opening slot 1 with secret 1 and finding u1 shows
    // that the order of the server's sets survived the whole way.
    auto slot = decodePropertyList(cfg->get("cfgSlots")->elements()[1], relay().copySlotSecrets()[1]);
    ASSERT_TRUE(slot);
    EXPECT_EQ(*slot->get("imsIndividualCredentials")->get("username"), Value("u1"));
    EXPECT_TRUE(relay().isActive());

    // The primary goes first, then the completions still held in the server's list of sent
    // requests, and a drain finishes what is queued. Only after that is the transport removed.
    primary.reset();
    for (auto& s : server->sent) s.completion = nullptr;
    drain();
    entitlements::CarrierEntitlementsController::setTransportForTests(nullptr);
    entitlements::CarrierEntitlementsController::setClientEventSinkForTests(nullptr);
}

}  // namespace
}  // namespace phone_services_testing
