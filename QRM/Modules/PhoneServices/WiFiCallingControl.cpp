#include "QRM/Modules/PhoneServices/WiFiCallingControl.h"

#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"

using kestros::plist::Value;

namespace {
const char* tf(bool b) { return b ? "true" : "false"; }
const char* entitlementName(int32_t s) {
    switch (s) {
    case 1: return "Forbidden";
    case 2: return "Allowed";
    case 3: return "Unknown";
    case 4: return "Requested";
    case 5: return "Provisioning";
    case 6: return "Incompatible";
    }
    return "???";
}
bool carrierFlag(const char* key) {
    auto v = phoneServicesEnvironment().copyCarrierIMSConfigValue(key);
    return v && v->isBool() && v->boolValue();
}
}  // namespace

WiFiCallingControl::WiFiCallingControl(PhoneServicesControl& owner) : owner_(owner) {}

fku::StaticLogger WiFiCallingControl::logger(const char* method) const {
    return makeStaticLogger(std::string("ps.wfc:") + method);
}

void WiFiCallingControl::init_sync() {
    if (auto v = PhoneServicesStorage::instance()->copyValue(std::string(kSwitchStatusKey)); v && v->isNumber()) {
        fDeviceStatus = int32_t(v->asInt64());
        FKU_LOG(logger("init_sync"), fku::level::kInfo)
            << "Last known VoWiFi switch state is: " << wifiCallingSwitchStateName(fDeviceStatus);
    }
    fEntitlementResultForWiFiCalling = phoneServicesEnvironment().entitlementStatus(kEntitlementTypeVoWiFi);
    FKU_LOG(logger("init_sync"), fku::level::kInfo) << "Bootup VoWiFi Entitlement "
                                                    << entitlementName(fEntitlementResultForWiFiCalling);
    // Registered once start-up has finished, so that a query never meets a half-started control.
    std::weak_ptr<WiFiCallingControl> weak = weak_from_this();
    auto queue = owner_.getQueue();
    queue->async([weak, queue] {
        if (weak.expired()) return;
        auto metrics = mtx::metrics::getMetricsServerConnection();
        if (!metrics) return;
        metrics->setQueryCallback(kWiFiCallingSwitchMetricId, [weak, queue](uint32_t) {
            queue->async([weak] {
                if (auto self = weak.lock()) self->submitSwitchMetric();
            });
        });
    });
}

void WiFiCallingControl::submitSwitchMetric() const {
    int64_t value = isAllowed() ? (isEnabled().first ? 1 : 0) : 2;
    mtx::metrics::MetricRecord record;
    record.add(value);
    mtx::metrics::submitMetric(std::move(record), kWiFiCallingSwitchMetricId);
}

void WiFiCallingControl::handleEntitlementUpdate(int32_t status) {
    FKU_LOG(logger("handleEntitlementUpdate"), fku::level::kInfo) << "VoWiFi Entitlement:" << entitlementName(status);
    if (status != fEntitlementResultForWiFiCalling) {
        FKU_LOG(logger("handleEntitlementUpdate"), fku::level::kInfo)
            << "VoWiFi entitlement is changing from " << entitlementName(fEntitlementResultForWiFiCalling) << " to "
            << entitlementName(status);
        fEntitlementResultForWiFiCalling = status;
    }
    serviceRefresh(false, false);
}

void WiFiCallingControl::handleSetEntitlementResponse(entitlements::EventCause cause,
                                                      std::shared_ptr<const entitlements::SetEntitlementResults> results) {
    FKU_LOG(logger("handleSetEntitlementResponse"), fku::level::kInfo) << "cause: " << entitlements::toString(cause);
    if (cause == entitlements::AttemptFailed) return;
    fAwaitingSetEntitlement = false;
    if (cause != entitlements::Complete || !results || !results->hasStatus || results->status != STATUS_SUCCESS) return;
    if (auto it = results->statuses.find(kEntitlementTypeVoWiFi); it != results->statuses.end())
        handleEntitlementUpdate(it->second);
}

void WiFiCallingControl::handleSubscriberChange() {
    fDeviceStatus = Default;
    PhoneServicesStorage::instance()->setValue(std::string(kSwitchStatusKey), std::nullopt);
    phoneServicesEnvironment().reevaluateImsFeatures();
    fEntitlementResultForWiFiCalling = 3;
    fAwaitingSetEntitlement = false;
    serviceRefresh(false, false);
}

void WiFiCallingControl::handleRestoredFromBackup() {
    FKU_LOG(logger("handleRestoredFromBackup"), fku::level::kInfo) << "";
    serviceRefresh(false, false);
}

void WiFiCallingControl::refreshServiceConfiguration() {
    fAwaitingSetEntitlement = false;
    serviceRefresh(false, true);
}

void WiFiCallingControl::serviceRefresh(bool userAction, bool reprovisioning) {
    if (owner_.isStopping()) return;
    const bool allowed = isAllowed();
    const bool on = isSwitchOn(fDeviceStatus);
    int32_t account = -1;
    if (allowed) account = owner_.validateAccountStatus(userAction || reprovisioning);
    auto log = logger("serviceRefresh");
    if (allowed && account == kGood && on) {
        if (fServiceStatus != 1) {
            FKU_LOG(log, fku::level::kInfo) << "Activating VoWiFi phone service!";
            fServiceStatus = 1;
            phoneServicesEnvironment().setVoWiFiSupport(true);
            submitSwitchMetric();
        }
    } else {
        FKU_LOG(log, fku::level::kInfo) << "VoWiFi service disabled because: switch is " << (on ? "ON" : "OFF")
                                        << ", service is " << (allowed ? "" : "NOT ") << "allowed, account status is "
                                        << accountStatusLevelName(account);
        if (fServiceStatus == 1) {
            FKU_LOG(log, fku::level::kInfo) << "Deactivating VoWiFi phone service!";
            fServiceStatus = 0;
            phoneServicesEnvironment().setVoWiFiSupport(false);
            submitSwitchMetric();
        }
    }
    if (!owner_.isAwaitingAccountStatus() && !fAwaitingSetEntitlement) owner_.setForceNotificationIfNeeded(kWiFiCalling);
    owner_.fireEventAboutCapability(kWiFiCalling, userAction);
}

bool WiFiCallingControl::isAllowed() const {
    return isWiFiCallingAllowedWithoutEntitlement() ||
           isEntitlementAllowed(fEntitlementResultForWiFiCalling) == Tristate::True;
}

bool WiFiCallingControl::isAvailable() const {
    return isWiFiCallingAllowedWithoutEntitlement() ||
           isEntitlementAvailable(fEntitlementResultForWiFiCalling) == Tristate::True;
}

bool WiFiCallingControl::isSwitchOn(int32_t state) const {
    if (state == Enabled) return true;
    if (state == Disabled) return false;
    // A persistent property of the same name overrides the carrier's default.
    bool byDefault = false;
    if (QRMPersistentProperties::getByte("EnableWiFiCallingByDefault", byDefault)) return byDefault;
    return carrierFlag("EnableWiFiCallingByDefault");
}

std::pair<bool, std::optional<Value>> WiFiCallingControl::isEnabled() const {
    const bool on = isSwitchOn(fDeviceStatus);
    const bool active = fServiceStatus == 1;
    const bool activating = !active && on && owner_.isAccountStatusInProgress(fEntitlementResultForWiFiCalling);
    const bool enabled = activating || active;
    FKU_LOG(logger("isEnabled"), fku::level::kInfo)
        << "VoWiFi, user preference status is " << wifiCallingSwitchStateName(fDeviceStatus) << " ('"
        << (on ? "on" : "off") << "'), activating: " << tf(activating)
        << "; service status: " << (active ? "Active" : "Disabled") << "; isEnabled return '" << tf(enabled) << "'";
    return {enabled, std::nullopt};
}

WiFiCallingControl::ProvisioningStatus WiFiCallingControl::copyProvisioningStatus() const {
    ProvisioningStatus p;
    p.supported = (phoneServicesEnvironment().supportedEntitlements() & kEntitlementMaskVoWiFi) ||
                  isWiFiCallingAllowedWithoutEntitlement();
    if (!p.supported) return p;
    p.allowed = isAllowed();
    p.available = isAvailable();
    kestros::plist::Dictionary d(p.available ? owner_.copyProvisioningURLInfo() : Value::dictionary({}));
    const bool inProcess = isSwitchOn(fDeviceStatus) && fServiceStatus != 1 &&
                           (owner_.isAccountStatusInProgress(fEntitlementResultForWiFiCalling) ||
                            owner_.isAwaitingAccountStatus() || fAwaitingSetEntitlement);
    const char* status;
    if (p.allowed) status = inProcess ? "in-process" : owner_.getAccountStatus() == kGood ? "subscribed" : "not-subscribed";
    else if (p.available) status = inProcess ? "in-process" : "not-subscribed";
    else status = "not-allowed";
    d.set("accountProvisioningStatus", status);
    p.status = d.freeze();
    return p;
}

void WiFiCallingControl::setEnabled(bool on) {
    auto log = logger("setEnabled");
    if (!isAvailable() && on) {
        FKU_LOG(log, fku::level::kInfo) << "VoWiFi cannot be turned ON since feature is not allowed";
        owner_.fireEventAboutCapability(kWiFiCalling, true);
        return;
    }
    int32_t old = fDeviceStatus;
    fDeviceStatus = on ? Enabled : Disabled;
    FKU_LOG(log, fku::level::kInfo) << "VoWiFi, user preference status changed from " << wifiCallingSwitchStateName(old)
                                    << " to " << wifiCallingSwitchStateName(fDeviceStatus);
    PhoneServicesStorage::instance()->setValue(std::string(kSwitchStatusKey), Value(int64_t(fDeviceStatus)));
    phoneServicesEnvironment().reevaluateImsFeatures();
    phoneServicesEnvironment().setVoWiFiServiceEnabledByUser(on);
    serviceRefresh(true, false);
}

bool WiFiCallingControl::checkOnDemandProvisioningIfNeeded() {
    if (fEntitlementResultForWiFiCalling != 1 || !carrierFlag("ProvisionWiFiCallingWithSetEntitlement")) return false;
    auto log = logger("checkOnDemandProvisioningIfNeeded");
    if (fAwaitingSetEntitlement) {
        FKU_LOG(log, fku::level::kInfo) << "call in progress - skipped";
        return true;
    }
    fAwaitingSetEntitlement = true;
    FKU_LOG(log, fku::level::kInfo) << "================================ Call Set Entitlement ================================";
    phoneServicesEnvironment().requestSetEntitlement(kEntitlementMaskVoWiFi);
    return true;
}

void WiFiCallingControl::dumpState() const {
    FKU_LOG(logger("dumpState"), fku::level::kInfo)
        << "fDeviceStatus: " << wifiCallingSwitchStateName(fDeviceStatus)
        << ", fServiceStatus: " << (fServiceStatus == 1 ? "Active" : "Disabled")
        << ", fEntitlementResultForWiFiCalling: " << entitlementName(fEntitlementResultForWiFiCalling)
        << ", fAwaitingSetEntitlement: " << tf(fAwaitingSetEntitlement);
}
