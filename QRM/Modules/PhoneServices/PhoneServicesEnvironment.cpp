#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"

#include <mutex>

#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/Data/DataServiceInterface.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "QRM/Modules/IMS/ImsConfig.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/SMS/PropertyCodecs.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Entitlements/EntitlementSettings.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/location/LocationManager.h"
#include "kestros/qpc/Convert.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/UserNotification.h"

namespace {

// The relay account's identities as the registration takes them; without public identities the
// number and the subscriber identity at the account's realm stand in.
SDRegistrationIdentity relayIdentity(const IMSInfo& info) {
    SDRegistrationIdentity id;
    id.privateId = info.impi;
    id.domain = info.realm;
    id.mdn = info.mdn;
    id.imsi = info.imsi;
    id.mcc = info.mcc;
    id.mnc = info.mnc;
    id.publicIds = info.impuList;
    if (id.publicIds.empty())
        id.publicIds = {"sip:" + info.mdn + "@" + info.realm, "sip:" + info.imsi + "@" + info.realm};
    if (!info.impi.empty() && !info.password.empty()) {
        id.digestUser = info.impi;
        id.digestPassword = info.password;
    }
    return id;
}

PhoneServicesEnvironment makeDefaults() {
    PhoneServicesEnvironment e;
    e.sendClientEvent = [](int32_t event, const kestros::plist::Value& dictionary) {
        TVNQpcServer::sendNotification(event, kestros::qpc::fromPlist(dictionary), nullptr);
    };
    e.copyCarrierIMSConfigValue = [](const std::string& key) { return ims::config::CopyIMSConfigValue({}, key, std::nullopt); };
    e.entitlementProtocolVersion = [] {
        return entitlements::getEntitlementsProtocolVersion(entitlements::kDriverContextCell, kCarrierBundleDomain);
    };
    e.locationServicesEnabled = [] { return kestros::location::LocationManager::locationServicesEnabled(); };
    e.showAlert = [](const PhoneServicesAlert& alert, std::function<void(bool)> answer) {
        // No time-out: the user's answer comes back on a queue of its own; no answer (no shell)
        // counts as the default button.
        kestros::usernotif::displayAlertAsync(
            0, kestros::usernotif::kNoteAlertLevel, alert.title, alert.message, alert.defaultButton,
            alert.alternateButton, kestros::dispatch::Queue::global(), [answer = std::move(answer)](int32_t response) {
                if (answer) answer(response == kestros::usernotif::kAlertAlternateResponse);
            });
    };
    e.openSensitiveURL = [](const std::string& url) { openURLWithWorkspace(std::make_shared<const std::string>(url)); };
    e.setAddressReference = [](const std::string&, const std::string&) {};
    e.localizedString = [](const std::string& table, const std::string& key) {
        return LocalizationHandler::instance()->copyLocalizedString(table, key);
    };
    e.deviceAnswer = [](const std::string& key) -> std::optional<std::string> {
        auto v = kestros::device::copyAnswer(key);
        if (v && v->isString()) return v->stringValue();
        return std::nullopt;
    };
    // The entitlement client of the cellular subscription, and the relay-calling one for a
    // secondary device's account; each is made on first use.
    e.entitlementStatus = [](int32_t type) {
        return int32_t(entitlements::CarrierEntitlementsControllerCell::instance()->copyResults().results.getStatus(type));
    };
    e.supportedEntitlements = [] {
        return uint32_t(entitlements::getSupportedEntitlementsMask(entitlements::kDriverContextCell, "com.quillon.carrier")
                            .to_ulong());
    };
    e.requestSetEntitlement = [](uint32_t mask) {
        entitlements::CarrierEntitlementsControllerCell::instance()->setEntitlement(EntitlementMask(mask));
    };
    e.requestAccountStatus = [](const std::string& displayName, const std::string& impi, uint32_t mask) {
        auto controller = entitlements::CarrierEntitlementsControllerCell::instance();
        controller->subscribeForPushNotificationIfNeeded(kEntitlementTypeVoWiFi);
        controller->getRegisteredLocationStatus({displayName, impi}, EntitlementMask(mask));
    };
    e.requestRelayAccountStatus = [](const std::string& displayName, const std::string& sipUsername) {
        auto controller = entitlements::CarrierEntitlementsControllerDrumvel::instance();
        controller->subscribeForPushNotificationIfNeeded(kEntitlementTypeVoWiFi);
        controller->getRegisteredLocationStatus({displayName, sipUsername}, EntitlementMask());
    };
    e.resetEntitlementBackOff = [] { entitlements::CarrierEntitlementsControllerCell::instance()->resetFailuresAndBackOff(); };
    e.resetRelayEntitlementBackOff = [] {
        entitlements::CarrierEntitlementsControllerDrumvel::instance()->resetFailuresAndBackOff();
    };
    // Without a SIM model, the simulation domain's identity (empty on a real device).
    e.imsPrivateIdentity = [] { return copySimulatedImsPrivateIdentity(); };
    // The manager is made on first use, so an early change is kept rather than lost.
    // The Wi-Fi calling location bundle's authorisation follows the service (withheld while off).
    e.setVoWiFiSupport = [](bool on) {
        SystemDeterminationManager::sharedInstance()->setVoWiFiSupport(on);
        FNKLocationBasedCountryDetermination::instance()->setVoWiFiFeatureEnabled(on);
    };
    e.reevaluateImsFeatures = [] { SystemDeterminationManager::sharedInstance()->handleWiFiCallingSwitchChange(); };
    e.setRelayFeatureOnly = [](bool on) { SystemDeterminationManager::sharedInstance()->setRelayFeatureOnly(on); };
    e.setRelayCallingSupport = [](bool on, const std::optional<IMSInfo>& info) {
        SystemDeterminationManager::sharedInstance()->setRelayCallingSupport(
            on, on && info ? relayIdentity(*info) : SDRegistrationIdentity());
        FNKLocationBasedCountryDetermination::instance()->setVoWiFiFeatureEnabled(on);
    };
    e.setVoWiFiServiceEnabledByUser = [](bool on) { FNKLocationBasedCountryDetermination::instance()->setVoWiFiServiceEnabledByUser(on); };
    e.connectSystemDetermination = [] {
        // Both readers run on the manager's queue and take the phone services through the
        // process-wide interface, so they never hold the controller alive on their own.
        SystemDeterminationManager::sharedInstance()->setWiFiCallingSwitchReader([]() -> std::optional<bool> {
            auto [stored, on] = PhoneServicesInterface::instance()->isCapabilitySwitchStoredOn(kPhoneServicesSelectorWifiCalling);
            if (!stored) return std::nullopt;
            return on;
        });
        ims::config::setRelayedValueSource([](const std::vector<std::string>& path) {
            return PhoneServicesInterface::instance()->copyIMSConfigValue(path, std::nullopt);
        });
    };
    e.provisionRelayEntitlements = [](const std::string& subscriberId, const std::string& token) {
        auto controller = entitlements::CarrierEntitlementsControllerDrumvel::instance();
        controller->setSubscriberId(subscriberId);
        controller->setServiceToken(token);
        // The bundle was set up from the phone's: the controller starts over on it.
        controller->refreshForBundleChange();
    };
    e.requestRelayGetProvisioning = [] {
        EntitlementMask mask;
        mask.set(kEntitlementTypeDrumvel);
        entitlements::CarrierEntitlementsControllerDrumvel::instance()->getProvisioning(mask);
    };
    e.requestRelaySetProvisioning = [](const IMSCredentialsInfo& r) {
        entitlements::ProvisioningElement element;
        element.state = 1;  // this device asks to be enabled
        element.csr = r.csr;
        element.sipRegUri = r.sipUri;
        element.apn = r.apn;
        element.sipUserName = r.username;
        element.sipPassword = r.password;
        element.imsi = r.imsi;
        element.publicId = r.impu;
        element.pcscfAddress = r.pcscfAddress;
        entitlements::CarrierEntitlementsControllerDrumvel::instance()->setProvisioning({{kEntitlementTypeDrumvel, element}});
    };
    // The APN list is rebuilt too: the relay account's APN comes and goes with the service.
    e.resetDataApns = [] { ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kDrumvelConfigUpdate, true, -1, false); };
    e.requestRadioDumpState = [](const std::string& reason) {
        // Before the radio stack exists the components still dump their own state.
        if (QRMRadioModule* radio = getRadioModule()) radio->requestDumpState(reason.c_str(), false, 0, 0);
        else event::global::dumpState.fire();
    };
    return e;
}

}  // namespace

PhoneServicesEnvironment defaultPhoneServicesEnvironment() { return makeDefaults(); }

PhoneServicesEnvironment& phoneServicesEnvironment() {
    static PhoneServicesEnvironment* env = [] {
        auto* made = new PhoneServicesEnvironment(makeDefaults());
        kestros::registerSingletonReset([made] { *made = makeDefaults(); });
        return made;
    }();
    return *env;
}
