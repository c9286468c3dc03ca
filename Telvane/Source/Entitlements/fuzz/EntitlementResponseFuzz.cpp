// Entitlement server answers: the bytes are the body of a response to a transaction that asked
// every action once (ids 1 to 11), parsed as the driver parses them. A bad body is a logged
// miss, never a crash.
#include <cstdint>
#include <vector>

#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "Telvane/Source/fuzz/FuzzDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    telvane::fuzz::FuzzDevice::instance();
    using entitlements::Json;
    entitlements::HTTPEntitlementQueryModel model("ent.", ".1");
    model.addNames(Json::array({"VoWiFi", "VoLTE"}), "getEntitlement", "entitlement-names");
    model.addNames(Json::array({"VoWiFi"}), "setEntitlement", "entitlement-names");
    model.addNames(Json::array({"NimbrelVoWiFi"}), "getProvisioning", "provisioning-names");
    model.addProvisioningElements(Json::array({{{"name", "NimbrelVoWiFi"}, {"state", 1}}}));
    model.addContentRequest({{"sip-username", "u"}}, "getPhoneServicesAccountStatus");
    model.addContentRequest({{"client-nonce", "00"}}, "getPhoneNumber");
    model.addSubscriptionAndUsage(true, true);
    model.addContentRequest({{"vesk-token", "t"}}, "updatePushToken");
    model.addVVMCommands({0, 1});
    model.addEnablePushNotification(Json::array({{{"notification-name", "VoWiFi"}}}));
    model.addGetAuthentication(0, "sub", "", "", "", "svc");
    model.setServiceTokenExpiredHandler([](const std::string&) {});
    entitlements::EntitlementQueryResponse record;
    model.parseResponses_sync(std::vector<uint8_t>(data, data + size), record);
    telvane::fuzz::FuzzDevice::instance().drain();
    return 0;
}
