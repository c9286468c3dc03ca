// The relay-calling primary's provisioning sources: by default the carrier entitlement client,
// the carrier settings, OMA-DM, the device and the user notifications; tests replace them.
#include "QRM/Modules/PhoneServices/DrumvelPrimaryProvisioning.h"

#include <algorithm>
#include <charconv>

#include "QRM/Modules/CallModule/EmergencyNumbers.h"
#include "QRM/Modules/PhoneServices/DrumvelPrimaryControl.h"
#include "QRM/Modules/PhoneServices/DrumvelRecords.h"
#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Modules/Subscriber/SimModel.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/DeviceManagement/DMManager.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Entitlements/EntitlementSettings.h"
#include "Telvane/Source/Entitlements/HTTPEntitlementQueryModel.h"
#include "Telvane/Source/Entitlements/NimbrelCryptoService.h"
#include "Telvane/Source/Preferences/KeychainCache.h"
#include "Telvane/Source/Utilities/FNKRootVersion.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/UserNotification.h"

using kestros::plist::Bytes;
using kestros::plist::Value;
using entitlements::DrumvelIMSCredential;

std::string drumvelLinkedBundleName(CarrierBundleHandler& handler, bool carrier) {
    auto info = handler.linkedBundleSync(carrier ? BundleType::kCarrier : BundleType::kDefault);
    return info ? info->bundle.name : std::string();
}

namespace {

DrumvelPrimarySources makeDefaults() {
    DrumvelPrimarySources s;
    s.requestGetProvisioning = [](uint32_t mask) {
        entitlements::CarrierEntitlementsControllerCell::instance()->getProvisioning(EntitlementMask(mask));
    };
    s.requestSetProvisioning = [](const IMSCredentialsInfo& r) {
        entitlements::ProvisioningElement e;
        e.csr = r.csr;
        e.sipRegUri = r.sipUri;
        e.apn = r.apn;
        e.sipUserName = r.username;
        e.sipPassword = r.password;
        e.imsi = r.imsi;
        e.publicId = r.impu;
        e.pcscfAddress = r.pcscfAddress;
        entitlements::CarrierEntitlementsControllerCell::instance()->setProvisioning({{kEntitlementTypeDrumvel, e}});
    };
    s.carrierValue = [](const std::string& domain, const std::string& key) {
        return CarrierSettings::getInstance()->copyValue(domain, key, std::nullopt, false);
    };
    s.usingOMADM = [] { return DMManager::instance() != nullptr; };
    s.omadmHasIMSCredentials = [] {
        auto dm = DMManager::instance();
        return dm && dm->hasIMSCredentials();
    };
    s.omadmCredentials = [] {
        DrumvelOmadmSlots out;
        auto dm = DMManager::instance();
        if (!dm) return out;
        if (auto list = dm->parseVoWiFiCredentials())
            for (const auto& c : *list)
                if (c) out.push_back(c->values);
        return out;
    };
    s.startOmadmSession = [] {
        if (auto dm = DMManager::instance()) dm->startDMSession(false, true);
    };
    // The IMSI from the shared SIM model once one is registered; the home network's SIP URI and
    // P-CSCF list have no model on this device and stay empty.
    s.subscriberInfo = []() -> std::optional<DrumvelSubscriberInfo> {
        auto sim = copySharedSimModel();
        if (!sim) return std::nullopt;
        DrumvelSubscriberInfo info;
        sim->copyIdentityString(kSimIdentityImsi, info.imsi);
        if (info.imsi.empty()) return std::nullopt;
        return info;
    };
    // The subscriber id the cellular entitlement client authenticates with (its keychain item);
    // a secondary sends it with its slot's service token.
    s.primarySubscriberId = [] {
        std::string generic, id;
        if (readKeychainCacheStrings("kEntitlementsSubscriberIDCacheKey", &generic, &id) != kKeychainCacheFound) id.clear();
        return id;
    };
    s.entitlementServerAddress = [] {
        return entitlements::getEntitlementsServerAddress(entitlements::kDriverContextCell, kCarrierBundleDomain);
    };
    s.versionString = [] { return FNKGetRootVersionString(); };
    s.emergencyNumbers = [] {
        std::map<int, std::vector<std::string>> out;
        for (auto& [type, numbers] : EmergencyNumbers::instance().copyEmergencyNumbers()) out[int(type)] = numbers;
        return out;
    };
    s.carrierBundleName = [] { return drumvelLinkedBundleName(CarrierBundleHandler::instance(), true); };
    s.defaultBundleName = [] { return drumvelLinkedBundleName(CarrierBundleHandler::instance(), false); };
    s.carrierBundleDirectory = [] { return CarrierBundleHandler::instance().getCarrierBundleDirectorySync(); };
    s.makeSlotSecret = [] { return makeSecretBytes(); };
    s.isWapi = [] {
        auto v = kestros::device::copyAnswer("wapi");
        return v && v->isBool() && v->boolValue();
    };
    s.showAvailabilityAlert = [](const std::string& header, const std::string& message, const std::string& button,
                                 std::function<void(int32_t)> answered) {
        // The answer is handled on the main run loop; the owner's queue never waits for the user.
        auto main = kestros::dispatch::Queue::main();
        if (!main) return false;
        kestros::usernotif::displayAlertAsync(0, kestros::usernotif::kPlainAlertLevel, header, message, button, "",
                                              main, std::move(answered));
        return true;
    };
    return s;
}

}  // namespace

DrumvelPrimarySources makeDefaultDrumvelPrimarySources() { return makeDefaults(); }

DrumvelPrimarySources& drumvelPrimarySources() {
    static DrumvelPrimarySources* sources = [] {
        auto* made = new DrumvelPrimarySources(makeDefaults());
        kestros::registerSingletonReset([made] { *made = makeDefaults(); });
        return made;
    }();
    return *sources;
}
