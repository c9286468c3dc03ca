// The card's identities for IMS: the "sims" property, the ISIM files, the USIM fallback, the
// identities announced to the phone services, and the supplementary-services configuration.
// A secondary device registers with the relay account's identities and ignores its own card.
#include <algorithm>

#include "QRM/Modules/Data/DataServiceController.h"
#include "QRM/Modules/Data/DataConnection.h"
#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/IMS/IMSIdentityFormats.h"
#include "QRM/Modules/IMS/ImsConfig.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEvents.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/device/DeviceInfo.h"
#include "QRM/Source/Common/QRMLog.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

using namespace kestros::qpc;
namespace identity = ims::identity;

namespace {

constexpr const char* kDeviceEventSimInserted = "kDeviceEventSimInserted";

bool isSecondary() { return getProductCapabilities().fPhoneServicesSecondary; }

std::string stringAt(const qpc_object_t& dict, const char* key) {
    qpc_object_t v = qpc_dictionary_get_value(dict, key);
    return v && qpc_get_type(v) == QPC_TYPE_STRING ? std::string(qpc_string_get_string_ptr(v)) : std::string();
}

}  // namespace

bool IsimInfo::isUsable() const {
    return present && filesValid && !privateIdentity.empty() && !publicIdentities.empty() && !domain.empty();
}

std::vector<SDSimRecord> parseSimsProperty(const qpc_object_t& value) {
    std::vector<SDSimRecord> sims;
    if (!value || qpc_get_type(value) != QPC_TYPE_ARRAY) return sims;
    for (size_t i = 0; i < qpc_array_get_count(value); ++i) {
        qpc_object_t element = qpc_array_get_value(value, i);
        SDSimRecord record;
        if (element && qpc_get_type(element) == QPC_TYPE_DICTIONARY) {
            if (qpc_object_t state = qpc_dictionary_get_value(element, "state");
                state && qpc_get_type(state) == QPC_TYPE_INT64)
                record.state = subscriber::simStateFromValue(qpc_int64_get_value(state));
            if (qpc_object_t apps = qpc_dictionary_get_value(element, "types");
                apps && qpc_get_type(apps) == QPC_TYPE_ARRAY) {
                for (size_t k = 0; k < qpc_array_get_count(apps); ++k) {
                    qpc_object_t app = qpc_array_get_value(apps, k);
                    if (app && qpc_get_type(app) == QPC_TYPE_INT64)
                        record.applications.push_back(static_cast<int32_t>(qpc_int64_get_value(app)));
                }
            }
            record.imsi = stringAt(element, "imsi");
        }
        sims.push_back(std::move(record));
    }
    return sims;
}

bool SystemDeterminationManager::isIsimIgnored_sync() const { return ims::config::readBool("SIM", "IgnoreISIM", false); }

bool SystemDeterminationManager::isUsimFallbackSupported_sync() const {
    auto value = ims::config::copyCarrierBundleValue("SIM", "USIMFallbackSupport", std::nullopt);
    return identity::isUsimFallbackSupported(value && value->isBool() ? std::optional<bool>(value->boolValue())
                                                                       : std::nullopt);
}

namespace {

identity::IdentityFormat impiFormat(bool fallback) {
    if (!fallback) return {false, 1};
    return identity::parseIdentityFormat(ims::config::readString("SIM", "impiFormat", "imsi@3gppDomain"));
}

std::vector<identity::IdentityFormat> impuFormats(bool fallback) {
    std::vector<identity::IdentityFormat> formats;
    if (!fallback) return formats;
    auto value = ims::config::copyCarrierBundleValue("SIM", "impuFormat", std::nullopt);
    if (!value || !value->isArray()) return formats;
    for (size_t i = 0; i < value->size(); ++i)
        if (const auto* s = value->get(i); s && s->isString()) formats.push_back(identity::parseIdentityFormat(s->stringValue()));
    return formats;
}

}  // namespace

bool SystemDeterminationManager::canUseUsimIdentities_sync() const {
    if (fIdentity.imsi.empty() || fIdentity.mcc.empty() || fIdentity.mnc.empty()) return false;
    if (!fIdentity.mdn.empty()) return true;
    const bool fallback = isUsimFallbackSupported_sync();
    if (impiFormat(fallback).useMsisdn) return false;
    const auto formats = impuFormats(fallback);
    return std::none_of(formats.begin(), formats.end(), [](const auto& f) { return f.useMsisdn; });
}

std::string SystemDeterminationManager::getTemporaryPublicIdentity_sync() const {
    if (!canUseUsimIdentities_sync()) return {};
    return identity::makeTemporaryPublicIdentity(fIdentity.imsi, identity::makeImsHomeDomain(fIdentity.mcc, fIdentity.mnc));
}

std::string SystemDeterminationManager::getImsNetworkInterface_sync() const {
    return fCurrentHelperType == SDConnHelperType::kTypeMax ? std::string() : fInterfaceName;
}

bool SystemDeterminationManager::isUsimIdentityReady_sync() const {
    return canUseUsimIdentities_sync() && !fIdentity.mdn.empty();
}

bool SystemDeterminationManager::refreshIsimInfo_sync() {
    std::optional<IsimInfo> read = fIsimReader ? fIsimReader() : std::nullopt;
    IsimInfo next = read.value_or(IsimInfo{});
    // Presence comes from the card's application list, not from the files.
    next.present = fIsimInfo.present;
    if (next == fIsimInfo) return false;
    fIsimInfo = std::move(next);
    return true;
}

namespace {

// A primary device's identity: the IMEI of its mobile equipment, else the radio's own device id.
std::string primaryDeviceId(QRMRadioModule* radio) {
    if (!radio) return {};
    if (auto equipment = radio->copyMobileEquipmentInfo(); equipment && equipment->isDictionary())
        if (const auto* imei = equipment->get("kFNKMobileEquipmentInfoIMEI"); imei && imei->isString() &&
                                                                                !imei->stringValue().empty())
            return imei->stringValue();
    return radio->getDeviceId();
}

}  // namespace

bool SystemDeterminationManager::updateSubscriberInfo_sync(const std::string& mcc, const std::string& mnc) {
    QRMRadioModule* radio = getRadioModule();
    SDRegistrationIdentity next = fIdentity;
    if (isSecondary()) {
        // Without a card of its own the device is known by its entitlements' unique id.
        if (auto controller = entitlements::getController(false)) next.deviceId = controller->getUniqueId();
    } else {
        next.deviceId = primaryDeviceId(radio);
        next.imsi = fSims.empty() ? std::string() : fSims.front().imsi;
    }
    std::string svn = radio ? radio->getDeviceSoftwareVersion() : std::string();
    next.mcc = mcc;
    next.mnc = mnc;
    if (next.deviceId == fIdentity.deviceId && next.imsi == fIdentity.imsi && next.mcc == fIdentity.mcc &&
        next.mnc == fIdentity.mnc && svn == fDeviceSvn)
        return false;
    fIdentity = std::move(next);
    fDeviceSvn = std::move(svn);
    return true;
}

std::shared_ptr<subscriber::t_ims_info> SystemDeterminationManager::buildImsInfo_sync() const {
    auto info = std::make_shared<subscriber::t_ims_info>();
    if (fIsimInfo.isUsable() && !isIsimIgnored_sync()) {
        info->impi = fIsimInfo.privateIdentity;
        info->impu = fIsimInfo.publicIdentities;
        info->domain = fIsimInfo.domain;
        info->pcscf = fIsimInfo.proxies;
    } else {
        const bool fallback = isUsimFallbackSupported_sync();
        identity::Subscriber s;
        s.imsi = fIdentity.imsi;
        s.msisdn = fIdentity.mdn.empty() || fIdentity.mdn.front() == '+' ? fIdentity.mdn : "+" + fIdentity.mdn;
        s.homeDomain = identity::makeImsHomeDomain(fIdentity.mcc, fIdentity.mnc);
        s.carrierDomain = fallback ? ims::config::readString("SIM", "CarrierDomain", s.homeDomain) : s.homeDomain;
        info->domain = s.carrierDomain;
        info->impi = identity::makeIdentityFromFormat(impiFormat(fallback), s);
        info->impu = identity::makePublicIdentities(impuFormats(fallback), s);
        getLogger().log(fku::level::kInfo, "USIM fallback mode: Num public identities - {}", info->impu.size());
    }
    return info;
}

std::shared_ptr<subscriber::t_ims_info> SystemDeterminationManager::copyImsInfo() const {
    return execute_sync([this] { return buildImsInfo_sync(); });
}

void SystemDeterminationManager::sendImsInfoReady_sync() {
    auto info = buildImsInfo_sync();
    // What the next registration carries.
    fIdentity.privateId = info->impi;
    fIdentity.publicIds = info->impu;
    fIdentity.domain = info->domain;
    event::subscriber::ims_info_ready.fire(std::move(info));
}

void SystemDeterminationManager::evaluateUsimFallback_sync() {
    assertOnQueue();
    if (!isUsimFallbackSupported_sync()) return;
    const bool simFiles = fRegMask & (1u << kRegMaskSimFiles);
    if (canUseUsimIdentities_sync()) {
        if (simFiles) return;
        setRegMaskBit_sync(kRegMaskSimFiles, true);
        sendXcapConfigIfReady_sync();
        OnRegMaskUp();
        return;
    }
    if (fIsimInfo.present && (!fIsimInfo.filesValid || fIsimInfo.isUsable())) return;
    if (simFiles) {
        setRegMaskBit_sync(kRegMaskSimFiles, false);
        OnRegMaskDown();
    }
}

void SystemDeterminationManager::handleSimsChanged_sync(std::vector<SDSimRecord> sims) {
    assertOnQueue();
    const auto& log = getLogger();
    if (sims.empty()) {
        log.write(fku::level::kInfo, "handleSimsChanged_sync: empty sim info.");
        return;
    }
    if (isSecondary()) {
        log.write(fku::level::kInfo, "handleSimsChanged_sync: ignoring for secondary device");
        return;
    }
    fSims = std::move(sims);
    const auto state = subscriber::simStateFromValue(fSims.front().state);
    const bool isimUnusableOrUsable = [this] { return fIsimInfo.present && (!fIsimInfo.filesValid || fIsimInfo.isUsable()); }();
    if (!subscriber::isSimPresent(state)) {
        if (subscriber::isSimAbsent(state)) {
            log.write(fku::level::kInfo, "handleSimsChanged_sync: sim removed.");
            fIsimInfo = IsimInfo{};
            fIdentity.imsi.clear();
            if (fRegMask & (1u << kRegMaskSimFiles)) setRegMaskBit_sync(kRegMaskSimFiles, false);
            fBasebandUpdatesAllowed = false;
            initiateImsBringDown(false, std::nullopt);
        }
        if (!(fRegMask & (1u << kRegMaskAllowed))) sendDeviceEvent_sync(kDeviceEventSimInserted);
        if (refreshConnHelper_sync()) OnRegMaskUp();
        return;
    }
    if (!subscriber::isSimReady(state)) return;
    const auto& apps = fSims.front().applications;
    if (std::find(apps.begin(), apps.end(), kSimApplicationIsim) == apps.end()) {
        log.write(fku::level::kInfo, "handleSimsChanged_sync: no iSIM present.");
        fIsimInfo = IsimInfo{};
        fBasebandUpdatesAllowed = false;
        initiateImsBringDown(false, std::nullopt);
    } else {
        log.write(fku::level::kInfo, "handleSimsChanged_sync: iSIM present.");
        fIsimInfo.present = true;
    }
    (void)isimUnusableOrUsable;
    if (!updateSubscriberInfo_sync(fIdentity.mcc, fIdentity.mnc)) return;
    const bool isimHolds = fIsimInfo.present && (!fIsimInfo.filesValid || fIsimInfo.isUsable());
    if (!isUsimFallbackSupported_sync() || !canUseUsimIdentities_sync()) {
        if (!isimHolds && (fRegMask & (1u << kRegMaskSimFiles))) {
            setRegMaskBit_sync(kRegMaskSimFiles, false);
            OnRegMaskDown();
        }
        return;
    }
    if (!fIsimInfo.present || (fIsimInfo.filesValid && !fIsimInfo.isUsable())) {
        if (!(fRegMask & (1u << kRegMaskSimFiles))) {
            setRegMaskBit_sync(kRegMaskSimFiles, true);
            OnRegMaskUp();
        }
        sendXcapConfigIfReady_sync();
        if (isUsimIdentityReady_sync()) {
            log.write(fku::level::kInfo, "handleSimsChanged_sync: sending ims_info_ready.");
            sendImsInfoReady_sync();
        }
    }
    if (!fDeregistrationInProgress) resetClient();
    if (isimHolds) return;
    if (!(fRegMask & (1u << kRegMaskAllowed))) sendDeviceEvent_sync(kDeviceEventSimInserted);
    if (refreshConnHelper_sync()) OnRegMaskUp();
}

void SystemDeterminationManager::handleIsimInfoAvailable_sync() {
    assertOnQueue();
    const auto& log = getLogger();
    log.write(fku::level::kInfo, "handleIsimInfoAvailable_sync");
    if (isSecondary()) {
        log.write(fku::level::kInfo, "handleIsimInfoAvailable_sync: ignoring for secondary device");
        return;
    }
    if (isIsimIgnored_sync()) {
        log.write(fku::level::kInfo, "handleIsimInfoAvailable_sync: UE configured to ignore ISIM update");
        return;
    }
    if (!fIsimInfo.present) {
        log.write(fku::level::kInfo, "handleIsimInfoAvailable_sync: ISIM is not present, ignore the update");
        return;
    }
    const bool wasUsable = fIsimInfo.isUsable();
    if (!refreshIsimInfo_sync()) {
        log.write(fku::level::kInfo, "handleIsimInfoAvailable_sync: Received XSIM file update event but files didn't change");
        log.log(fku::level::kInfo, "handleIsimInfoAvailable_sync: Domain - {}", fIsimInfo.domain);
        for (const auto& p : fIsimInfo.proxies) log.log(fku::level::kInfo, "handleIsimInfoAvailable_sync: Proxy - {}", p);
        return;
    }
    // The identities themselves stay out of the log.
    log.log(fku::level::kInfo, "handleIsimInfoAvailable_sync: Present - {}", fIsimInfo.present);
    log.log(fku::level::kInfo, "handleIsimInfoAvailable_sync: Domain - {}", fIsimInfo.domain);
    for (const auto& p : fIsimInfo.proxies) log.log(fku::level::kInfo, "handleIsimInfoAvailable_sync: Proxy - {}", p);
    if (!fIsimInfo.proxies.empty() && !(fRegMask & (1u << kRegMaskProxy))) {
        setRegMaskBit_sync(kRegMaskProxy, true);
        OnRegMaskUp();
    }
    const bool usable = fIsimInfo.isUsable();
    if (!wasUsable && !usable) {
        log.write(fku::level::kInfo, "handleIsimInfoAvailable_sync: XSIM files weren't and still aren't valid. Do nothing");
        return;
    }
    fBasebandUpdatesAllowed = false;
    initiateImsBringDown(false, std::nullopt);
    if (usable) {
        sendXcapConfigIfReady_sync();
        if (!(fRegMask & (1u << kRegMaskAllowed))) sendDeviceEvent_sync(kDeviceEventSimInserted);
        if (!(fRegMask & (1u << kRegMaskSimFiles))) setRegMaskBit_sync(kRegMaskSimFiles, true);
        if (currentConnHelper_sync()) {
            refreshConnHelper_sync();
            OnRegMaskUp();
        }
        log.write(fku::level::kInfo, "handleIsimInfoAvailable_sync: sending ims_info_ready.");
        sendImsInfoReady_sync();
        return;
    }
    if (fIsimInfo.present && !fIsimInfo.filesValid) {
        // Unreadable files may read again: the card's identities are not given up for the USIM's.
        log.write(fku::level::kWarning, "handleIsimInfoAvailable_sync: iSIM files not readable?");
        return;
    }
    if (!isUsimFallbackSupported_sync() || !canUseUsimIdentities_sync()) {
        if (fRegMask & (1u << kRegMaskSimFiles)) {
            setRegMaskBit_sync(kRegMaskSimFiles, false);
            OnRegMaskDown();
        }
        return;
    }
    sendXcapConfigIfReady_sync();
    OnRegMaskUp();
    if (isUsimIdentityReady_sync()) {
        log.write(fku::level::kInfo, "handleIsimInfoAvailable_sync: sending USIM ims_info_ready.");
        sendImsInfoReady_sync();
    }
}

void SystemDeterminationManager::handleUiccProactiveCommandResult_sync(int32_t callResult, int32_t smsResult) {
    assertOnQueue();
    if (callResult == 1) fUiccCallStatus = !fUiccCallStatus;
    if (smsResult == 1) fUiccSmsStatus = !fUiccSmsStatus;
    getLogger().log(fku::level::kInfo, "UICC Full-Function proactive command status - CALL:{}, SMS:{}",
                    fUiccCallStatus ? "Enabled" : "Disabled", fUiccSmsStatus ? "Enabled" : "Disabled");
}

// --- Supplementary services configuration ---

bool SystemDeterminationManager::isXcapConfigReady_sync() const {
    if (!fXcapEnabled) return false;
    if (fIsimInfo.isUsable() && !isIsimIgnored_sync()) return true;
    return isUsimFallbackSupported_sync() && canUseUsimIdentities_sync();
}

qpc_object_t SystemDeterminationManager::createXcapConfigInfo_sync() const {
    // Products without XCAP have no configuration to give.
    if (!getProductCapabilities().fXcapAndCellInformation) return nullptr;
    auto info = qpc_dictionary_create();
    auto files = qpc_dictionary_create();
    const bool isim = fIsimInfo.isUsable() && !isIsimIgnored_sync();
    const std::string& privateId = isim ? fIsimInfo.privateIdentity : fIdentity.privateId;
    const auto& publicIds = isim ? fIsimInfo.publicIdentities : fIdentity.publicIds;
    const std::string& domain = isim ? fIsimInfo.domain : fIdentity.domain;
    if (!privateId.empty()) qpc_dictionary_set_string(files, "kRegKeyInfoTypePrivateID", privateId.c_str());
    if (!publicIds.empty()) {
        auto list = qpc_array_create();
        for (const auto& id : publicIds) qpc_array_append_value(list, qpc_string_create(id.c_str()));
        qpc_dictionary_set_value(files, "kRegKeyInfoTypePublicID", list);
    }
    if (!domain.empty()) qpc_dictionary_set_string(files, "kRegKeyInfoTypeDomain", domain.c_str());
    qpc_dictionary_set_value(info, "kRegSimFiles", files);
    qpc_dictionary_set_string(info, "kRegDeviceID", fIdentity.deviceId.c_str());
    qpc_dictionary_set_bool(info, "kRegIsimPresent", fIsimInfo.isUsable());
    return info;
}

void SystemDeterminationManager::sendXcapConfigInfo_sync() {
    auto info = createXcapConfigInfo_sync();
    if (!info) return;
    // The keys only: the values are identities.
    std::string keys;
    qpc_dictionary_apply(info, [&](const char* key, const qpc_object_t&) {
        keys += keys.empty() ? key : std::string(", ") + key;
        return true;
    });
    makeStaticLogger(std::string("5wi:sendXcapConfigInfo")).log(fku::level::kInfo, "info ={{{}}}", keys);
    fXcapConfigPending = false;
    if (fClient) IMSSendSuppServicesConfigInfo(fClient, info);
}

void SystemDeterminationManager::sendXcapConfigIfReady_sync() {
    assertOnQueue();
    if (isXcapConfigReady_sync()) sendXcapConfigInfo_sync();
    else fXcapConfigPending = true;
}

// --- Transport and logging ---

void SystemDeterminationManager::switchContextType_sync(int32_t target, bool force) {
    getLogger().log(fku::level::kInfo, "SystemDeterminationManager::switchContextType to {}",
                    target != kDataContextBB ? "iWLAN" : "BB");
    QRMRadioModule* radio = getRadioModule();
    auto service = radio ? radio->getDataService() : nullptr;
    auto controller = std::dynamic_pointer_cast<DataServiceController>(service);
    if (!controller) return;
    // The connection is the data service's: it is moved on that service's queue.
    controller->getQueue()->async([controller, force, target] {
        if (DataConnection* ims = controller->getConnection_sync(kDataConnectionIM))
            ims->setForceContextType(force, static_cast<DataContextType>(target), true);
    });
}

void SystemDeterminationManager::switchContextType(int32_t target, bool force) {
    execute_weak([target, force](const std::shared_ptr<SystemDeterminationManager>& self) {
        self->switchContextType_sync(target, force);
    });
}

bool SystemDeterminationManager::evaluateImsLogDirectory_sync(bool globalLogging) {
    if (!kestros::device::isInternalBuild() && !IsCarrierBuild()) return false;
    bool techSettings;
    if (isSecondary()) {
        if (fRelayedTechSettingsReader) {
            techSettings = fRelayedTechSettingsReader();
        } else {
            auto relayed = PhoneServicesInterface::instance()->copyTechSettings();
            techSettings = relayed && relayed->isDictionary();
        }
    } else {
        auto settings = getCarrierSettings();
        auto value = settings ? settings->CopyValueFromBundle(kCarrierBundleDomain, "TechSettings", std::nullopt, false)
                              : std::nullopt;
        techSettings = value && value->isDictionary();
    }
    const bool active = fFeature.imsFeature && globalLogging && techSettings;
    if (active != fDebugProfileActive) {
        fDebugProfileActive = active;
        getLogger().log(fku::level::kInfo, "IMS debug profile is {}", active ? "active" : "inactive");
        if (active) makeLogDirectory();
    }
    return fDebugProfileActive;
}

bool SystemDeterminationManager::isDebugProfileActive_sync() {
    if (!kestros::device::isInternalBuild() && !IsCarrierBuild()) return false;
    return fDebugProfileActive || evaluateImsLogDirectory_sync(QRMLog::instance().isGlobalLogging());
}

void SystemDeterminationManager::refreshIMSLoggingState() {
    evaluateImsLogDirectory_sync(QRMLog::instance().isGlobalLogging());
    setImsLoggingEnabled_sync(QRMLog::instance().isGlobalLogging());
}
