#include "Telvane/Source/TVNQpcServer/Handlers/RegistrationHandlers.h"

#include <algorithm>
#include <mutex>

#include "QRM/Modules/CallModule/CallController.h"
#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/Data/DataServiceQueries.h"
#include "QRM/Modules/Data/MaxDataRateManager.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/Registration/CapabilitiesHandler.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Modules/SMS/SMSModel.h"
#include "QRM/Modules/Subscriber/SubscriberUtility.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Radio/RadioAccessTechnologyMask.h"
#include "Telvane/Source/TVNQpcServer/Handlers/CallsRadioAccess.h"
#include "Telvane/Source/TVNQpcServer/Handlers/CallsRequestArgs.h"
#include "Telvane/Source/Utilities/IsoMccCache.h"
#include "kestros/base/Singleton.h"
#include "kestros/prefs/Preferences.h"

using namespace kestros::qpc;
using namespace calls_args;
using kestros::plist::Value;

namespace registration_handlers {
namespace {

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger log() { return makeStaticLogger(kQRMLogModuleReg); }

struct ReselectFlag {
    std::mutex mutex;
    bool value = false;
};
ReselectFlag& reselectFlag() {
    static ReselectFlag* flag = [] {
        auto* made = new ReselectFlag;
        kestros::registerSingletonReset([made] {
            std::lock_guard lock(made->mutex);
            made->value = false;
        });
        return made;
    }();
    return *flag;
}
void clearNeedNetworkReselect() {
    auto& f = reselectFlag();
    std::lock_guard lock(f.mutex);
    f.value = false;
}

std::shared_ptr<RegistrationInterface> registrationModel() {
    return hasRadioModels(kRegistrationModel) ? getSharedRegistrationModel() : nullptr;
}

// The MCC of the network a simulator registers a device without a baseband on, when it names a
// whole one (the same codes the carrier bundles follow); none otherwise.
std::optional<std::string> simulatedNetworkMcc() {
    namespace prefs = kestros::prefs;
    auto read = [](const char* key) { return prefs::copyValue(key, kNetworkSimulationDomain, prefs::kCurrentUser, prefs::kAnyHost); };
    const auto rat = read("RegisteredNetworkRAT");
    const auto mcc = read("RegisteredNetworkMCC");
    const auto mnc = read("RegisteredNetworkMNC");
    if (!rat || !rat->isNumber() || !mcc || !mcc->isString() || !mnc || !mnc->isString()) return std::nullopt;
    auto digits = [](const std::string& t, size_t lo, size_t hi) {
        return t.size() >= lo && t.size() <= hi && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(mcc->stringValue(), 3, 3) || !digits(mnc->stringValue(), 2, 3)) return std::nullopt;
    return mcc->stringValue();
}

// Without a registration model the daemon still has its country tables, and on a device without
// a baseband the simulated network: the country questions are answered from those, so that a
// client learns the country wherever one is known. No network, no MCC.
void answerCountryWithoutRegistrationModel(const qpc_object_t& request, qpc_object_t& reply) {
    if (has(request, "kRegistrationMCC") || has(request, "kRegistrationLastMCC")) {
        if (auto mcc = simulatedNetworkMcc()) {
            if (has(request, "kRegistrationMCC")) qpc_dictionary_set_string(reply, "kRegistrationMCC", mcc->c_str());
            if (has(request, "kRegistrationLastMCC")) qpc_dictionary_set_string(reply, "kRegistrationLastMCC", mcc->c_str());
        }
    }
    if (has(request, "kRegistrationISOForMCC")) {
        auto iso = IsoMccCache::instance().lookup(getString(request, "kRegistrationISOForMCC"));
        if (!iso.empty()) qpc_dictionary_set_string(reply, "kRegistrationISOForMCC", iso.c_str());
    }
}

std::optional<std::string> capabilityOf(const qpc_object_t& request) {
    return getStringIf(request, "kTelephonyCapability");
}

const char* onOff(bool value) { return value ? "ON" : "OFF"; }
std::string describe(const std::optional<Value>& info) { return info ? info->description() : "none"; }

// Writes a phone-services capability record; not ready writes nothing.
void writeCapability(const qpc_object_t& reply, int32_t selector, bool canSet) {
    auto services = PhoneServicesInterface::instance();
    auto record = canSet ? services->getCapabilityCanSet(selector) : services->getCapabilityStatus(selector);
    const char* who = selector == kPhoneServicesSelectorPhoneServices ? "PhoneServices" : "WiFiCalling";
    if (!record.ready) {
        log().logf(fku::level::kInfo, "%s %s IS NOT READY", who, canSet ? "CanSet" : "status");
        return;
    }
    qpc_dictionary_set_bool(reply, canSet ? "kTelephonyCapabilityCanSet" : "kTelephonyCapabilityStatus", record.value);
    if (record.information) setPlist(reply, "kTelephonyCapabilityInformation", *record.information);
    if (canSet) {
        log().logf(fku::level::kInfo, "%s CanSet = %s with [%s]", who, record.value ? "true" : "false",
                   describe(record.information).c_str());
    } else {
        log().logf(fku::level::kInfo, "%s status request = %s", who, onOff(record.value));
    }
}

qpc_object_t networkEntry(const RegistrationNetworkInfo& info) {
    auto dict = qpc_dictionary_create();
    qpc_dictionary_set_string(dict, kFNKRegistrationNetworkName, info.name.c_str());
    qpc_dictionary_set_string(dict, kFNKRegistrationNetworkCode, info.code.c_str());
    qpc_dictionary_set_int64(dict, kFNKRegistrationRadioAccessTechnology, info.radioAccessTechnology);
    return dict;
}

std::string formatMcc(uint32_t mcc) {
    char text[16];
    std::snprintf(text, sizeof text, "%03u", mcc);
    return text;
}

bool isPrimaryDevice() { return !getProductCapabilities().fPhoneServicesSecondary; }

std::string localizedOperatorName(const std::string& name) {
    auto localized = LocalizationHandler::instance()->copyLocalizedString(std::optional<std::string>("Carriers"), name);
    return localized ? std::string(*localized) : name;
}

void deviceOperation(const qpc_object_t& request,
                     void (PhoneServicesInterface::*operation)(int32_t, const std::optional<std::string>&,
                                                               const std::string&)) {
    auto capability = capabilityOf(request);
    auto deviceId = getStringIf(request, "kPhoneServicesDeviceId");
    if (!capability || *capability != kFNKCapabilityPhoneServices || !deviceId) return;
    auto services = PhoneServicesInterface::instance();
    ((*services).*operation)(kPhoneServicesSelectorPhoneServices, getStringIf(request, "kPhoneServicesAccountId"),
                             *deviceId);
}

void deviceDetails(const qpc_object_t& request, qpc_object_t& reply, bool list) {
    auto capability = capabilityOf(request);
    if (!capability || *capability != kFNKCapabilityPhoneServices) return;
    auto services = PhoneServicesInterface::instance();
    auto record = list ? services->getDeviceList(kPhoneServicesSelectorPhoneServices)
                       : services->getDeviceInfo(kPhoneServicesSelectorPhoneServices);
    if (!record.ready) {
        log().write(fku::level::kInfo,
                    list ? "PhoneServices device list IS NOT READY" : "PhoneServices device info IS NOT READY");
        return;
    }
    if (record.details)
        setPlist(reply, list ? "kPhoneServicesGetDeviceList" : "kPhoneServicesGetDeviceInfo", *record.details);
}
}  // namespace

uint8_t normalisePreferredRat(uint8_t rat, uint8_t preferred) {
    switch (rat) {
    case 0xff: return 0xff;
    case 0:
    case 2:
    case 4:
    case 8:
    case 12:
    case 16:
    case 32: return rat;
    case 1: return 2;
    case 3: return preferred == 1 ? 1 : 2;
    default: return preferred;
    }
}

std::string formatMnc(uint32_t mcc, uint32_t mnc) {
    char text[16];
    std::snprintf(text, sizeof text, isThreeDigitMncCountry(mcc, mnc) ? "%03u" : "%02u", mnc);
    return text;
}

bool needNetworkReselect() {
    auto& f = reselectFlag();
    std::lock_guard lock(f.mutex);
    return f.value;
}

void getPublicCellId(const qpc_object_t&, qpc_object_t&) { (void)hasRadioModels(kRegistrationModel); }
void getPublicSignalStrength(const qpc_object_t&, qpc_object_t&) { (void)hasRadioModels(kRegistrationModel); }

void dataMode(const qpc_object_t&, qpc_object_t& reply) {
    auto model = registrationModel();
    if (!model) return;
    qpc_dictionary_set_int64(reply, "kRegistrationDataMode", isServiceProvisioningPending() ? 0 : model->getDataMode());
}

void updateRegisteredLocationStatus(const qpc_object_t& request) {
    auto services = PhoneServicesInterface::instance();
    bool matched = false;
    auto info = qpc_dictionary_get_dictionary(request, "kTelephonyCapabilityInformation");
    if (info) {
        qpc_dictionary_apply(info, [&](const char* key, const qpc_object_t& value) {
            bool registered = qpc_get_type(value) == QPC_TYPE_BOOL && qpc_bool_get_value(value);
            if (std::string_view(key) == kFNKCapabilityAgent2) {
                services->updateRegisteredLocationStatus(kPhoneServicesSelectorWifiCalling, registered);
                matched = true;
            } else if (std::string_view(key) == kFNKCapabilityPhoneServices) {
                services->updateRegisteredLocationStatus(kPhoneServicesSelectorPhoneServices, registered);
                matched = true;
            }
            return true;
        });
    }
    if (!matched) {
        services->updateRegisteredLocationStatus(kPhoneServicesSelectorWifiCalling, true);
        services->updateRegisteredLocationStatus(kPhoneServicesSelectorPhoneServices, true);
    }
}

void getProperty(const qpc_object_t& request, qpc_object_t& reply) {
    auto capability = capabilityOf(request);
    if (capability && *capability == kFNKCapabilityPhoneServices) {
        if (has(request, "kTelephonyCapabilityCanSet")) {
            writeCapability(reply, kPhoneServicesSelectorPhoneServices, true);
        } else if (has(request, "kTelephonyCapabilityStatus")) {
            writeCapability(reply, kPhoneServicesSelectorPhoneServices, false);
        }
    }
    auto model = registrationModel();
    if (!model) {
        answerCountryWithoutRegistrationModel(request, reply);
        return;
    }
    if (has(request, "kRegistrationCauseCode"))
        qpc_dictionary_set_int64(reply, "kRegistrationCauseCode", model->getRegistrationCauseCode());
    if (has(request, "kRegistrationRAT"))
        qpc_dictionary_set_int64(reply, "kRegistrationRAT", model->getRadioAccessTechnology());
    if (has(request, "kRegistrationAllowedRAT"))
        qpc_dictionary_set_int64(reply, "kRegistrationAllowedRAT", model->getRadioAccessTechnology());
    if (has(request, "kRegistrationRATSelection")) {
        log().log(fku::level::kInfo, "server_FNKGetRATSelection");
        RATSelection selection;
        model->getRATSelection(selection);
        qpc_dictionary_set_int64(reply, "kRegistrationRATSelection", selection.selected);
        qpc_dictionary_set_int64(reply, "kRegistrationPreferredRAT", selection.preferred);
    }
    if (has(request, "kRegistrationStatus")) {
        int32_t status = model->getRegistrationStatus();
        if (status == kRegistrationStatusEmergencyOnly && !isPrimaryDevice()) status = kRegistrationStatusNotRegistered;
        qpc_dictionary_set_int64(reply, "kRegistrationStatus", status);
    }
    if (has(request, "kRegistrationIsInHomeCountry")) qpc_dictionary_set_bool(reply, "kRegistrationIsInHomeCountry", true);
    if (has(request, "kRegistrationIsDataAttached"))
        qpc_dictionary_set_bool(reply, "kRegistrationIsDataAttached", model->isDataAttached());
    if (has(request, "kRegistrationOperatorName")) {
        std::string name = model->getOperatorName();
        if (getBool(request, "kRegistrationLocalize")) name = localizedOperatorName(name);
        qpc_dictionary_set_string(reply, "kRegistrationOperatorName", name.c_str());
    }
    if (has(request, "kRegistrationAbbrevOperatorName"))
        qpc_dictionary_set_string(reply, "kRegistrationAbbrevOperatorName", model->getOperatorShortName().c_str());
    if (has(request, "kRegistrationNetworkList")) {
        auto array = qpc_array_create();
        uint32_t count = model->countAvailableNetworks();
        for (uint32_t i = 0; i < count; ++i) {
            RegistrationNetworkInfo info;
            if (model->getNetworkInfo(i, info)) qpc_array_append_value(array, networkEntry(info));
        }
        qpc_dictionary_set_value(reply, "kRegistrationNetworkList", array);
    }
    if (has(request, "kRegistrationCurrentNetworkSelection")) {
        RegistrationNetworkInfo info;
        if (model->getNetworkInfo(model->countAvailableNetworks(), info))
            qpc_dictionary_set_value(reply, "kRegistrationCurrentNetworkSelection", networkEntry(info));
    }
    if (has(request, "kRegistrationNeedNetworkReselect"))
        qpc_dictionary_set_bool(reply, "kRegistrationNeedNetworkReselect", needNetworkReselect());
    if (has(request, "kRegistrationNetworkSelectionMode"))
        qpc_dictionary_set_int64(reply, "kRegistrationNetworkSelectionMode", model->getNetworkSelectionMode());
    if (has(request, "kRegistrationNetworkSelectionState"))
        qpc_dictionary_set_int64(reply, "kRegistrationNetworkSelectionState", model->getNetworkSelectionState());
    if (has(request, "kRegistrationServingPLMN"))
        qpc_dictionary_set_string(reply, "kRegistrationServingPLMN", model->getServingPLMN().c_str());
    if (has(request, "kRegistrationMCC")) {
        uint32_t mcc = model->getMobileCountryCode();
        if (mcc != kMccMncUnknown) qpc_dictionary_set_string(reply, "kRegistrationMCC", formatMcc(mcc).c_str());
    }
    if (has(request, "kRegistrationLastMCC")) {
        uint32_t mcc = model->getLastKnownMobileCountryCode();
        if (mcc != kMccMncUnknown) qpc_dictionary_set_string(reply, "kRegistrationLastMCC", formatMcc(mcc).c_str());
    }
    if (has(request, "kRegistrationMCCsForISO")) {
        auto mccs = IsoMccCache::instance().lookupMccs(getString(request, "kRegistrationMCCsForISO"));
        if (!mccs.empty()) {
            auto array = qpc_array_create();
            for (const auto& mcc : mccs) qpc_array_append_value(array, qpc_string_create(mcc.c_str()));
            qpc_dictionary_set_value(reply, "kRegistrationMCCsForISO", array);
        }
    }
    if (has(request, "kRegistrationISOForMCC")) {
        auto iso = IsoMccCache::instance().lookup(getString(request, "kRegistrationISOForMCC"));
        if (!iso.empty()) qpc_dictionary_set_string(reply, "kRegistrationISOForMCC", iso.c_str());
    }
    if (has(request, "kRegistrationMNC")) {
        uint32_t mnc = model->getMobileNetworkCode();
        if (mnc != kMccMncUnknown)
            qpc_dictionary_set_string(reply, "kRegistrationMNC", formatMnc(model->getMobileCountryCode(), mnc).c_str());
    }
    if (has(request, "kRegistrationEmergencyCallBackMode"))
        qpc_dictionary_set_bool(reply, "kRegistrationEmergencyCallBackMode", model->isEmergencyCallBackMode());
    if (has(request, "kRegistrationServingCellInfo")) log().log(fku::level::kInfo, "_FNKCopyServingCellInfo");
    if (has(request, "kRegistrationBands")) {
        RATSelection selection;
        model->getRATSelection(selection);
        qpc_dictionary_set_int64(reply, "kRegistrationRATSelection", selection.selected);
        qpc_dictionary_set_int64(reply, "kRegistrationPreferredRAT", selection.preferred);
        qpc_dictionary_set_int64(reply, "kRegistrationBands", selection.bandMask);
    }
    if (has(request, "kRegistrationServingNetworkInfo")) {
        bool qos = false;
        if (auto settings = getCarrierSettings()) {
            auto value = settings->copyValue(kCarrierBundleDomain, "QosSupported", Value(false), false);
            qos = value && value->boolValue() && getProductCapabilities().fSupportsQos;
        }
        auto dict = qpc_dictionary_create();
        qpc_dictionary_set_bool(dict, "kFNKQualityOfServiceAvailability", qos);
        qpc_dictionary_set_value(reply, "kRegistrationServingNetworkInfo", dict);
    }
    if (has(request, "kRegistrationActiveWirelessTech"))
        qpc_dictionary_set_int64(reply, "kRegistrationActiveWirelessTech",
                                 static_cast<int64_t>(getRadioAccessTechnologyMask(model->getRadioAccessTechnology())));
    if (has(request, "kRegistrationOnlyHomeNetwork")) {
        bool only = model->getEnableOnlyHomeNetwork();
        log().logf(fku::level::kInfo, "Got enable only home network : %s", only ? "true" : "false");
        qpc_dictionary_set_bool(reply, "kRegistrationOnlyHomeNetwork", only);
    }
    if (has(request, "kRegistrationMaxAllowedDataRate"))
        qpc_dictionary_set_int64(reply, "kRegistrationMaxAllowedDataRate", MaxDataRateManager::instance()->getMaxDataRate());
    if (has(request, "kRegistrationSupportedDataRates")) {
        std::vector<int32_t> rates;
        MaxDataRateManager::instance()->getSupportedDataRates(rates);
        auto array = qpc_array_create();
        for (int32_t rate : rates) qpc_array_append_value(array, qpc_int64_create(rate));
        qpc_dictionary_set_value(reply, "kRegistrationSupportedDataRates", array);
    }
    if (capability && *capability == kFNKCapabilityAgent && has(request, "kTelephonyCapabilityStatus")) {
        qpc_dictionary_set_bool(reply, "kTelephonyCapabilityStatus", SystemDeterminationManager::instance().isVoLTEEnabled());
        auto info = CapabilitiesHandler::instance()->getCapabilityInfo();
        if (info.information) setPlist(reply, "kTelephonyCapabilityInformation", *info.information);
    } else if (capability && *capability == kFNKCapabilityAgent2 && has(request, "kTelephonyCapabilityStatus")) {
        writeCapability(reply, kPhoneServicesSelectorWifiCalling, false);
    }
    if (capability && *capability == kFNKCapabilityAgent && has(request, "kTelephonyCapabilityCanSet")) {
        auto info = CapabilitiesHandler::instance()->getCapabilityInfo();
        qpc_dictionary_set_bool(reply, "kTelephonyCapabilityCanSet", info.canSet);
        if (info.information) setPlist(reply, "kTelephonyCapabilityInformation", *info.information);
    } else if (capability && *capability == kFNKCapabilityAgent2 && has(request, "kTelephonyCapabilityCanSet")) {
        writeCapability(reply, kPhoneServicesSelectorWifiCalling, true);
    }
}

void providerName(const qpc_object_t& request, qpc_object_t& reply) {
    auto model = registrationModel();
    if (!model) return;
    std::string name;
    if (getBool(request, "kRegistrationUseCarrierBundle")) {
        if (auto settings = getCarrierSettings()) {
            auto value = settings->copyValue(kCarrierBundleDomain, "CarrierName", std::nullopt, false);
            if (value && value->isString()) name = value->stringValue();
        }
    }
    if (name.empty()) name = model->getServiceProviderName();
    qpc_dictionary_set_string(reply, "kRegistrationProviderName", name.c_str());
}

void isoCountryCode(const qpc_object_t&, qpc_object_t& reply) {
    if (!hasRadioModels(kRegistrationModel)) return;
    std::string mcc = SubscriberUtility::instance()->getHomeMcc();
    std::string iso = IsoMccCache::instance().lookup(mcc);
    log().logf(fku::level::kInfo, "MCC '%s', ISO '%s'", mcc.c_str(), iso.c_str());
    qpc_dictionary_set_string(reply, "kRegistrationMCC", mcc.c_str());
    qpc_dictionary_set_string(reply, "kRegistrationIsoCountryCode", iso.c_str());
}

void setProperty(const qpc_object_t& request) {
    auto model = registrationModel();
    if (!model) return;
    if (has(request, "kRegistrationRAT")) {
        auto rat = static_cast<uint8_t>(getInt(request, "kRegistrationRAT", 0));
        auto preferred = static_cast<uint8_t>(getInt(request, "kRegistrationPreferredRAT", 0));
        log().logf(fku::level::kInfo, "server_FNKSetRATSelection, rat = %d", rat);
        RATSelection selection;
        selection.selected = rat;
        selection.preferred = normalisePreferredRat(rat, preferred);
        selection.bandMask = has(request, "kRegistrationBands")
                                 ? static_cast<uint32_t>(getInt(request, "kRegistrationBands", 0xf))
                                 : 0xf;
        mtx::metrics::submitMetric(mtx::metrics::MetricRecord().add(Value(static_cast<int64_t>(rat))),
                                   mtx::metrics::kMetricRatSelectionChange);
        model->setRATSelection(selection);
    }
    if (has(request, "kRegistrationCurrentNetworkSelection")) {
        clearNeedNetworkReselect();
        model->selectNetwork(getString(request, "kRegistrationCurrentNetworkSelection"));
    }
    if (has(request, "kRegistrationAutomaticNetworkSelection")) {
        clearNeedNetworkReselect();
        model->automaticallySelectNetwork();
    }
    if (has(request, "kRegistrationEmergencyCallBackMode"))
        model->enableEmergencyCallBackMode(getBool(request, "kRegistrationEmergencyCallBackMode"));
    if (has(request, "kRegistrationOnlyHomeNetwork")) {
        bool only = getBool(request, "kRegistrationOnlyHomeNetwork");
        log().logf(fku::level::kInfo, "Setting enable only home network : %s", only ? "true" : "false");
        model->setEnableOnlyHomeNetwork(only);
    }
}

void setPropertySync(const qpc_object_t& request, qpc_object_t& reply) {
    auto capability = capabilityOf(request);
    bool hasStatus = has(request, "kTelephonyCapabilityStatus");
    auto information = getPlistDictionary(request, "kTelephonyCapabilityInformation");
    bool status = getBool(request, "kTelephonyCapabilityStatus");
    if (capability && hasStatus && *capability == kFNKCapabilityPhoneServices) {
        log().logf(fku::level::kInfo, "PhoneServices Set %s, %s", onOff(status), describe(information).c_str());
        PhoneServicesInterface::instance()->setCapabilityEnabled(kPhoneServicesSelectorPhoneServices, status, information);
    }
    if (!hasRadioModels(kRegistrationModel)) return;
    if (capability && hasStatus) {
        if (*capability == kFNKCapabilityAgent) {
            CapabilitiesHandler::instance()->setCapabilityEnabled(status);
        } else if (*capability == kFNKCapabilityAgent2) {
            log().logf(fku::level::kInfo, "WiFiCalling Set %s", onOff(status));
            PhoneServicesInterface::instance()->setCapabilityEnabled(kPhoneServicesSelectorWifiCalling, status, information);
        }
    }
    if (has(request, "kRegistrationMaxAllowedDataRate")) {
        auto rate = static_cast<int32_t>(getInt(request, "kRegistrationMaxAllowedDataRate", 0));
        qpc_dictionary_set_bool(reply, "kRegistrationMaxAllowedDataRate", MaxDataRateManager::instance()->setMaxDataRate(rate));
    }
}

void fetchTimeFromNetwork(const qpc_object_t&, qpc_object_t& reply) {
    qpc_dictionary_set_int64(reply, "kNetworkTimeFetchResult", 0);
}

void acceptAndIgnore(const qpc_object_t&) {}

void fetchNetworkList(const qpc_object_t&) {
    if (auto model = registrationModel()) model->fetchNetworkList();
}

void addNotificationAssertion(const qpc_object_t& request, qpc_object_t& reply) {
    if (!hasRadioModels(kRegistrationModel)) return;
    std::string name = getStringIf(request, "kRegistrationAssertionName").value_or("<no name>");
    log().logf(fku::level::kInfo, "%s is adding a registration notifications to be turned on during low power mode",
               name.c_str());
    auto server = TVNQpcServer::instance();
    bool held = false;
    if (server) {
        server->addClientAssertion("reg", qpc_dictionary_get_remote_connection(request), name);
        // The holder list is read after the addition on the server queue: only a registered
        // "reg" kind lists the new holder.
        auto holders = server->getAssertionHolderNames("reg");
        held = std::find(holders.begin(), holders.end(), name) != holders.end();
    }
    qpc_dictionary_set_bool(reply, "kRegistrationAddNotificationAssertion", held);
}

void copyInfo(const qpc_object_t& request, qpc_object_t& reply) {
    if (hasRadioModels(kRegistrationInfoModel)) {
        if (auto model = getSharedRegistrationModel()) {
            if (has(request, "kRegistrationStatus"))
                qpc_dictionary_set_int64(reply, "kRegistrationStatus", model->getRegistrationStatus());
            if (has(request, "kRegistrationDisplayStatus"))
                qpc_dictionary_set_int64(reply, "kRegistrationDisplayStatus", model->getDisplayRegistrationStatus());
            if (has(request, "kRegistrationIsForcedRegisteredHome"))
                qpc_dictionary_set_bool(reply, "kRegistrationIsForcedRegisteredHome", model->isForcedRegisteredHome());
            if (has(request, "kRegistrationIsInHomeCountry"))
                qpc_dictionary_set_bool(reply, "kRegistrationIsInHomeCountry", true);
            if (has(request, "kRegistrationCampOnly"))
                qpc_dictionary_set_bool(reply, "kRegistrationCampOnly", CallsRadioAccess::instance()->inOperatingMode(8));
        }
    }
    bool wantsAgent = has(request, "kRegistrationAgentStatus");
    bool wantsContext = has(request, "kRegistrationIMSContext");
    if (!wantsAgent && !wantsContext) return;
    bool registered = false;
    uint64_t mask = 0;
    bool wifiContext = false;
    int transport = 0;
    SystemDeterminationManager::instance().isAPRegistered(registered, mask, wifiContext, transport, 0);
    if (wantsAgent) {
        auto array = qpc_array_create();
        if (registered) {
            if (mask & 1) qpc_array_append_value(array, qpc_string_create(kFNKRegistrationIStatus2));
            if (mask & 2) qpc_array_append_value(array, qpc_string_create(kFNKRegistrationIStatus1));
        } else if (hasRadioModels(kSmsModel)) {
            auto sms = sms::Model::instance();
            if (sms && sms->getAgentStatusFlag()) qpc_array_append_value(array, qpc_string_create(kFNKRegistrationIStatus1));
        }
        qpc_dictionary_set_value(reply, "kRegistrationAgentStatus", array);
    }
    if (wantsContext) {
        if (!registered) {
            qpc_dictionary_set_string(reply, "kRegistrationIMSContext", "None");
        } else {
            qpc_dictionary_set_string(reply, "kRegistrationIMSTransportType",
                                      transport == 1 ? kFNKRegistrationIMSTransportTypeWiFi
                                                     : kFNKRegistrationIMSTransportTypeCellular);
            qpc_dictionary_set_string(reply, "kRegistrationIMSContext",
                                      wifiContext ? kFNKRegistrationIMSContextWiFi : kFNKRegistrationIMSContextCellular);
        }
    }
}

void copyBandInfo(const qpc_object_t&, qpc_object_t&) { (void)hasRadioModels(kRegistrationModel); }

void getLTEWithCDRXState(const qpc_object_t&, qpc_object_t& reply) {
    if (hasRadioModels(kRegistrationModel)) qpc_dictionary_set_int64(reply, "kLTEWithCDRXState", 2);
}

void setCivicInfoBasedOnCurrentLocation(const qpc_object_t& request) {
    if (!hasRadioModels(kCallModel)) return;
    auto country = getStringIf(request, "kCountryCodeBasedOnCurrentLocation");
    if (!country) return;
    FNKLocationBasedCountryDetermination::instance()->setCivicInfo(
        *country, getString(request, "kStateBasedOnCurrentLocation"), getString(request, "kCityBasedOnCurrentLocation"),
        getString(request, "kPostalCodeBasedOnCurrentLocation"));
}

void getE911State(const qpc_object_t&, qpc_object_t& reply) { qpc_dictionary_set_bool(reply, "kE911State", false); }

void getWifiE911State(const qpc_object_t&, qpc_object_t& reply) {
    auto controller = hasRadioModels(kCallModel) ? getSharedCallController() : nullptr;
    qpc_dictionary_set_bool(reply, "kWifiE911State",
                            controller && controller->isEmergencyCallActiveForCallType(PhoneCallSubType::Wifi));
}

void phoneServicesGetDeviceList(const qpc_object_t& request, qpc_object_t& reply) { deviceDetails(request, reply, true); }
void phoneServicesGetDeviceInfo(const qpc_object_t& request, qpc_object_t& reply) { deviceDetails(request, reply, false); }
void phoneServicesAddDevice(const qpc_object_t& request) { deviceOperation(request, &PhoneServicesInterface::addDevice); }
void phoneServicesRemoveDevice(const qpc_object_t& request) {
    deviceOperation(request, &PhoneServicesInterface::removeDevice);
}
void phoneServicesEnableDevice(const qpc_object_t& request) {
    deviceOperation(request, &PhoneServicesInterface::enableDevice);
}
void phoneServicesDisableDevice(const qpc_object_t& request) {
    deviceOperation(request, &PhoneServicesInterface::disableDevice);
}

}  // namespace registration_handlers

void registerRegistrationRequestHandlers(TVNQpcServer& server) {
    using namespace registration_handlers;
    using H = TVNQpcServer::Handler;
    using R = TVNQpcServer::ReplyHandler;
    constexpr auto spi = kQpcEntitlementSpi;
    const int tokens[] = {
        TVNQpcServer::registerHandler(0, server, "kRegistrationGetPublicCellId", R(getPublicCellId),
                                      kQpcEntitlementPublicCellId),
        TVNQpcServer::registerHandler(0, server, "kRegistrationDataMode", R(dataMode), kQpcEntitlementPublic),
        TVNQpcServer::registerHandler(0, server, "kRegistrationUpdateRegisteredLocationStatus",
                                      H(updateRegisteredLocationStatus), spi),
        TVNQpcServer::registerHandler(0, server, "kRegistrationGetProperty", R(getProperty), spi),
        TVNQpcServer::registerHandler(0, server, "kRegistrationGetPublicSignalStrength", R(getPublicSignalStrength),
                                      kQpcEntitlementPublicSignalStrength),
        TVNQpcServer::registerHandler(0, server, "kRegistrationProviderName", R(providerName), kQpcEntitlementPublic),
        TVNQpcServer::registerHandler(0, server, "kRegistrationIsoCountryCode", R(isoCountryCode), kQpcEntitlementPublic),
        TVNQpcServer::registerHandler(0, server, "kRegistrationSetProperty", H(setProperty), spi),
        TVNQpcServer::registerHandler(0, server, "kRegistrationSetPropertySync", R(setPropertySync), spi),
        TVNQpcServer::registerHandler(0, server, "kFetchTimeFromNetwork", R(fetchTimeFromNetwork), spi),
        TVNQpcServer::registerHandler(0, server, "kSetTimeCacheValidityPeriod", H(acceptAndIgnore), spi),
        TVNQpcServer::registerHandler(0, server, "kRegistrationFetchNetworkList", H(fetchNetworkList), spi),
        TVNQpcServer::registerHandler(0, server, "kRegistrationTriggerStateDurationReport", H(acceptAndIgnore), spi),
        TVNQpcServer::registerHandler(0, server, "kRegistrationAddNotificationAssertion", R(addNotificationAssertion), spi),
        TVNQpcServer::registerHandler(0, server, "kRegistrationCopyInfo", R(copyInfo), spi),
        TVNQpcServer::registerHandler(0, server, "kRegistrationCopyBandInfo", R(copyBandInfo), spi),
        TVNQpcServer::registerHandler(0, server, "kRegistrationSetBandInfo", H(acceptAndIgnore), spi),
        TVNQpcServer::registerHandler(0, server, "kGetLTEWithCDRXState", R(getLTEWithCDRXState), spi),
        TVNQpcServer::registerHandler(0, server, "kSetCivicInfoBasedOnCurrentLocation",
                                      H(setCivicInfoBasedOnCurrentLocation), spi),
        TVNQpcServer::registerHandler(0, server, "kGetE911State", R(getE911State), spi),
        TVNQpcServer::registerHandler(0, server, "kGetWifiE911State", R(getWifiE911State), spi),
        TVNQpcServer::registerHandler(0, server, "kPhoneServicesGetDeviceList", R(phoneServicesGetDeviceList), spi),
        TVNQpcServer::registerHandler(0, server, "kPhoneServicesGetDeviceInfo", R(phoneServicesGetDeviceInfo), spi),
        TVNQpcServer::registerHandler(0, server, "kPhoneServicesAddDevice", H(phoneServicesAddDevice), spi),
        TVNQpcServer::registerHandler(0, server, "kPhoneServicesRemoveDevice", H(phoneServicesRemoveDevice), spi),
        TVNQpcServer::registerHandler(0, server, "kPhoneServicesEnableDevice", H(phoneServicesEnableDevice), spi),
        TVNQpcServer::registerHandler(0, server, "kPhoneServicesDisableDevice", H(phoneServicesDisableDevice), spi),
    };
    (void)tokens;
}

static int s_registrationToken = TVNQpcServer::registerHandlerSetup(0, registerRegistrationRequestHandlers);
