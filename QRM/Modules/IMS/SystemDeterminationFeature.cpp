// The IMS feature state, the VoLTE switch and what follows a carrier-bundle change.
#include <algorithm>

#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/IMS/ImsConfig.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/Registration/CapabilitiesHandler.h"
#include "QRM/Source/Common/QRMLog.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Logging/QRMTextLog.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"

using namespace kestros::qpc;
namespace config = ims::config;

namespace {

constexpr const char* kUserVoltePreferenceKey = "kEnableIMSUserPreference";
constexpr const char* kPreferAlternateKey = "SystemDeterminationManager::kPreferAlternateCarrierVoltePreference";
constexpr const char* kFeatureEnableKey = "SystemDeterminationManager::FeatureEnable";
// Keys of the client framework's call-capabilities dictionary.
constexpr const char* kFNKCapabilityAgent = "kFNKCapabilityAgent";
constexpr const char* kFNKCapabilityStatus = "kFNKCapabilityStatus";

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

bool radioStackLoggingEnabled() {
    auto log = QRMTextLog::instance();
    return log && log->isGlobalLoggingEnabled();
}

}  // namespace

void SystemDeterminationManager::setWiFiCallingSwitchReader(WiFiCallingSwitchReader reader) {
    execute_weak([reader = std::move(reader)](const std::shared_ptr<SystemDeterminationManager>& self) {
        self->fWiFiCallingSwitchReader = reader;
    });
}

bool SystemDeterminationManager::computeVoLTESwitch_sync() const {
    assertOnQueue();
    const auto& log = getLogger();
    bool value = config::readBool("Voice", "EnableVolteByDefault", false);
    log.log(fku::level::kInfo, "EnableVolteByDefault being read with value: {}", value ? 1 : 0);
    // The call controller's answer: it is the one that refuses calls over circuit switching.
    if (CallControllerImpl::isBlockCallsOverCSEnabled(false)) {
        log.log(fku::level::kInfo, "VoLTE Switch: Non-CS carrier, value defaults to {}", value ? 1 : 0);
        return value;
    }
    bool stored = false;
    if (QRMPersistentProperties::getByte(kUserVoltePreferenceKey, stored)) {
        log.log(fku::level::kInfo, "VoLTE Switch: Retrieved user value {}", stored ? 1 : 0);
        return stored;
    }
    bool preferAlternate = false;
    if (QRMPersistentProperties::getByte(kPreferAlternateKey, preferAlternate) && preferAlternate) {
        auto alternate = config::CopyIMSConfigInitialValue({"Voice", "EnableVolteByDefault"}, std::nullopt);
        if (alternate && alternate->isBool()) {
            value = alternate->boolValue();
            log.log(fku::level::kInfo, "VoLTE Switch: Retrieved alternate carrier default value {}", value ? 1 : 0);
        } else {
            log.log(fku::level::kInfo,
                    "VoLTE Switch: Alternate value would have been chosen but did not exist; using carrier default {}",
                    value ? 1 : 0);
        }
    }
    const std::optional<bool> wifiCallingSwitch = fWiFiCallingSwitchReader ? fWiFiCallingSwitchReader() : std::nullopt;
    if (wifiCallingSwitch.value_or(false) && config::readBool("Voice", "EnableVoLTEWithVoWiFi", true)) {
        log.write(fku::level::kInfo, "VoLTE Switch: Enable VoLTE along with VoWiFi");
        return true;
    }
    log.log(fku::level::kInfo, "VoLTE Switch: Using carrier default {}", value ? 1 : 0);
    return value;
}

bool SystemDeterminationManager::refreshVoLTESwitch_sync() {
    assertOnQueue();
    const bool value = computeVoLTESwitch_sync();
    return std::exchange(fFeature.voltePreference, value) != value;
}

void SystemDeterminationManager::setVoWiFiSupport_sync(bool supported) {
    assertOnQueue();
    if (supported != fFeature.vowifiSupport)
        getLogger().log(fku::level::kInfo, "VoWiFi support is changing from {} to {}", fFeature.vowifiSupport, supported);
    fFeature.vowifiSupport = supported;
    evaluateFeatureState_sync();
}

void SystemDeterminationManager::setSmsInNonVoLTEMode_sync(bool on) {
    assertOnQueue();
    fFeature.smsInNonVoLTEMode = on;
    evaluateFeatureState_sync();
}

void SystemDeterminationManager::fireImsFeatureChanged_sync() {
    // The services themselves (never the -1 of "none announced yet"); observers that only ask
    // whether a transport carries IMS read them as flags.
    event::data::ImsFeatureChanged.fire(static_cast<int32_t>(std::max<int64_t>(fBasebandServices, 0)),
                                        static_cast<int32_t>(std::max<int64_t>(fWifiServices, 0)));
}

void SystemDeterminationManager::resetImsServices_sync() {
    // The helpers report no service preference of their own on this device: the services the
    // feature offers on the transport in use stand for it.
    const bool overWifi = fOnIWLAN || fCurrentHelperType == SDConnHelperType::kHelperWifi;
    const int64_t services = overWifi ? fWifiServices : fBasebandServices;
    handleImsPref_sync(static_cast<uint64_t>(std::max<int64_t>(services, 0)), false);
}

void SystemDeterminationManager::evaluateFeatureState_sync() {
    assertOnQueue();
    const auto& log = getLogger();
    const bool volte = fFeature.voltePreference && fFeature.volteNetworkSupport;
    if (volte != fFeature.volteFeature) {
        log.log(fku::level::kInfo, "VoLTE feature is turned {}", onOff(volte));
        fFeature.volteFeature = volte;
        setVoLTEAttachAPN_sync(volte);
        {
            std::lock_guard lock(fMutex);
            fVoLTEEnabled = volte;
        }
        updateRegistrationCache_sync();
    }
    const bool feature = computeImsFeature(fFeature) && fCurrentHelperType != SDConnHelperType::kTypeMax;
    const ImsFeatureServices services = computeFeatureServices(fFeature);
    if (feature == fFeature.imsFeature) {
        log.log(fku::level::kInfo, "IMS Feature is already {} {}", onOff(feature), formatFeatureState(fFeature));
        if (services.cellular == fBasebandServices && services.wifi == fWifiServices) return;
        const bool cellularChanged = services.cellular != fBasebandServices;
        const bool wifiChanged = services.wifi != fWifiServices;
        fBasebandServices = services.cellular;
        fWifiServices = services.wifi;
        if ((cellularChanged && !fOnIWLAN) || (wifiChanged && fOnIWLAN)) {
            fFeatureChangePending = true;
            fBasebandUpdatesAllowed = false;
            initiateImsBringDown(false, std::nullopt);
        }
        if (feature) resetImsServices_sync();
        if (!fFeatureChangePending) fireImsFeatureChanged_sync();
        return;
    }
    fBasebandServices = services.cellular;
    fWifiServices = services.wifi;
    fFeature.imsFeature = feature;
    log.log(fku::level::kInfo, "IMS Feature is turned {} {}", onOff(feature), formatFeatureState(fFeature));
    QRMPersistentProperties::setByte(kFeatureEnableKey, feature);
    bool fire = true;
    if (feature) {
        setRegMaskBit_sync(kRegMaskEnabled, true);
        resetImsServices_sync();
    } else {
        setRegMaskBit_sync(kRegMaskEnabled, false);
        bool registeredOrOutstanding;
        {
            std::lock_guard lock(fMutex);
            registeredOrOutstanding = fCurrent.registered || fAttempted.registered;
        }
        fFeatureChangePending = registeredOrOutstanding;
        if (registeredOrOutstanding) {
            fBasebandUpdatesAllowed = false;
            fire = false;  // the event follows the bring-down
        }
        // Without the feature the PDN has nothing to carry either.
        initiateImsBringDown(false, std::nullopt);
    }
    if (fire) fireImsFeatureChanged_sync();
    evaluateImsLogDirectory_sync(QRMLog::instance().isGlobalLogging());
    setImsLoggingEnabled_sync(radioStackLoggingEnabled());
    log.write(fku::level::kInfo, "Sending FNK Call Capabilities Changed Notification as feature state changed");
    auto status = qpc_dictionary_create();
    qpc_dictionary_set_bool(status, kFNKCapabilityStatus, volte);
    auto capabilities = qpc_dictionary_create();
    qpc_dictionary_set_value(capabilities, kFNKCapabilityAgent, status);
    sdSendClientEvent(kFNKEventCallCapabilitiesChanged, capabilities);
}

void SystemDeterminationManager::setImsLoggingEnabled_sync(bool enabled) {
    assertOnQueue();
    const auto& log = getLogger();
    if (!fFeature.imsFeature && !config::readBool("XCAP", "supported", false)) {
        if (!fImsLoggingEnabled) {
            log.write(fku::level::kInfo, "Feature isn't enabled, don't enable logging");
            return;
        }
        enabled = false;
    }
    if (!fClient) {
        log.log(fku::level::kInfo, "No client, can't change logging state from {}", fImsLoggingEnabled);
        return;
    }
    if (enabled == fImsLoggingEnabled) return;
    fImsLoggingEnabled = enabled;
    log.log(fku::level::kInfo, "Changing the logging state to {}", enabled);
    IMSClientSetLoggingEnabled(fClient, enabled);
}

void SystemDeterminationManager::detectAlternateCarrierVolteDefaults_sync() {
    assertOnQueue();
    if (config::CopyIMSConfigInitialValue({"Voice", "EnableVolteByDefault"}, std::nullopt)) {
        getLogger().write(fku::level::kInfo, "Volte setup: detected alternate carrier defaults; setting flag");
        QRMPersistentProperties::setByte(kPreferAlternateKey, true);
    } else {
        getLogger().write(fku::level::kInfo, "Volte setup: no alternate carrier defaults detected");
    }
}

void SystemDeterminationManager::handleCarrierBundleChange_sync(BundleChangeType type) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "handleCarrierBundleChange_sync ({})", getBundleChangeTypeName(type));
    if (type == BundleChangeType::kBundleChangeTypeInitialSetUp) detectAlternateCarrierVolteDefaults_sync();
    // The agent client exists from start-up here, so "XCAP"/"supported" needs no early creation;
    // it enables the supplementary-services configuration, which a changed bundle sends again.
    fXcapEnabled = config::readBool("XCAP", "supported", false);
    if (fXcapEnabled && type >= BundleChangeType::kBundleChangeTypeUpdate &&
        type <= BundleChangeType::kBundleChangeTypeOverrideSwitch)
        sendXcapConfigIfReady_sync();
    // A secondary device reaches IMS over Wi-Fi only: its cellular helper has no baseband behind it.
    const char* defaultType = getProductCapabilities().fPhoneServicesSecondary ? "wifi" : "FNK";
    const bool helperChanged = setCurrentHelperType_sync(
        config::isWifiConnectivityType(config::readString("Signaling", "ConnectivityType", defaultType))
            ? SDConnHelperType::kHelperWifi
            : SDConnHelperType::kHelperFNK);
    const bool switchChanged = refreshVoLTESwitch_sync();
    const bool sms = config::readBool("SMS", "enableInNonVoLTEMode", false);
    if (sms != fFeature.smsInNonVoLTEMode) {
        fFeature.smsInNonVoLTEMode = sms;
        getLogger().log(fku::level::kInfo, "SMS over IMS in Non-VoLTE mode is {}", onOff(sms));
        evaluateFeatureState_sync();
    } else if (helperChanged || switchChanged) {
        evaluateFeatureState_sync();
    }
    setImsLoggingEnabled_sync(radioStackLoggingEnabled());
    evaluateTTYMode_sync(fTTYMode);
}

void SystemDeterminationManager::handleOperatorBundleChange_sync(BundleChangeType type) {
    assertOnQueue();
    if (type != BundleChangeType::kBundleChangeTypeNoChange) evaluateFeatureState_sync();
}

void SystemDeterminationManager::registerVoLTESwitchMetric() {
    auto connection = mtx::metrics::getMetricsServerConnection();
    if (!connection) return;
    connection->setQueryCallback(kMetricVoLTESwitch, [weak = getWeakSelf()](uint32_t) {
        if (auto self = weak.lock())
            self->execute_weak([](const std::shared_ptr<SystemDeterminationManager>& sd) {
                sd->submitVoLTESwitchMetric_sync();
            });
    });
}

void SystemDeterminationManager::submitVoLTESwitchMetric_sync() {
    assertOnQueue();
    auto connection = mtx::metrics::getMetricsServerConnection();
    if (!connection) return;
    auto capabilities = CapabilitiesHandler::instance();
    auto agent = capabilities ? capabilities->copyCapabilityValue("kAgentCapability") : std::nullopt;
    const int64_t value = agent && agent->boolValue() ? (fFeature.voltePreference ? 1 : 0) : 2;
    mtx::metrics::MetricRecord record;
    record.add(kestros::plist::Value::integer(value));
    mtx::metrics::submitMetric(std::move(record), kMetricVoLTESwitch);
}
