#include "QRM/Modules/PhoneServices/PhoneServicesPrimary.h"

#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPhoneNumber.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/SystemObserver/PropertyBusConnection.h"
#include "kestros/dispatch/Scheduler.h"

using kestros::plist::Value;

namespace {
const char* tf(bool b) { return b ? "true" : "false"; }
constexpr const char* kSubscriberIdKey = "subscriber.id";
}  // namespace

PhoneServicesPrimary::PhoneServicesPrimary(std::string hardware)
    : PhoneServicesControl(std::move(hardware)),
      fWiFiCalling(std::make_shared<WiFiCallingControl>(*this)),
      fDrumvel(fku::make_shared_ptr<DrumvelPrimaryControl>(queue_, this)) {
    // Without a SIM model the number comes from the simulation domain; the event covers later changes.
    fDrumvel->phoneNumberSource = []() -> std::optional<std::string> {
        // The same form the number event carries, so that both give one account.
        if (auto n = copySimulatedPhoneNumber()) return QRMPhoneNumber(*n).getEntered();
        return std::nullopt;
    };
}

fku::StaticLogger PhoneServicesPrimary::method(const char* name) const {
    return makeStaticLogger(std::string("ps.prm:") + name);
}

void PhoneServicesPrimary::init_sync() {
    PhoneServicesControl::init_sync();
    auto self = std::static_pointer_cast<PhoneServicesPrimary>(shared_from_this());
    fConnections.emplace_back(
        event::entitlements::entitlement_changed.connectMember(self, queue_, &PhoneServicesPrimary::handleEntitlementUpdate));
    fConnections.emplace_back(event::entitlements::set_entitlement_result.connectMember(
        self, queue_, &PhoneServicesPrimary::handleSetEntitlementResponse));
    fConnections.emplace_back(
        event::subscriber::ims_info_ready.connectMember(self, queue_, &PhoneServicesPrimary::handleIMSInfoAvailable));
    fConnections.emplace_back(
        event::carrier::carrier_bundle_setup.connectMember(self, queue_, &PhoneServicesPrimary::handleCarrierBundleChange));
    fConnections.emplace_back(
        event::carrier::default_bundle_setup.connectMember(self, queue_, &PhoneServicesPrimary::handleDefaultBundleChange));
    std::weak_ptr<PhoneServicesPrimary> weakSelf = self;
    fSimsSink = std::make_shared<PhoneServicesSimSink>(queue_, [weakSelf](const std::string& id) {
        if (auto s = weakSelf.lock()) s->handleSubscriberChange(id);
    });
    // Unit tests run no property server; they hand the sink its values.
    if (!kestros::dispatch::isTestMode()) fSimsSink->connect(createPropertyBusConnection());
    // Read at start-up, not at construction: nothing is read before the controller starts.
    if (auto v = PhoneServicesStorage::instance()->copyValue(std::string(kSubscriberIdKey)); v && v->isString())
        fSubscriberId = v->stringValue();
    if (!fSubscriberId.empty())
        FKU_LOG(method("init_sync"), fku::level::kInfo) << "Last known subscribed ID: " << drumvel::redactedId(fSubscriberId);
    fWiFiCalling->init_sync();
    fDrumvel->init_sync();
    std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->serviceRefresh_sync(false, false);
    });
}

void PhoneServicesPrimary::resetEntitlementRequests_sync() {
    fThrottle.reset();
    phoneServicesEnvironment().resetEntitlementBackOff();
}

void PhoneServicesPrimary::handleRestoredFromBackup_sync() {
    dropAccountInfo();
    fWiFiCalling->handleRestoredFromBackup();
    fDrumvel->handleRestoredFromBackup();
}

void PhoneServicesPrimary::serviceRefresh_sync(bool userAction, bool reprovisioning) {
    if (fStopping) return;
    fWiFiCalling->serviceRefresh(userAction, reprovisioning);
    fDrumvel->serviceRefresh(userAction, reprovisioning);
}

std::pair<bool, std::optional<Value>> PhoneServicesPrimary::copyCapabilityStatus_sync(int32_t type) {
    if (type == kWiFiCalling && fWiFiCalling->copyProvisioningStatus().available) return fWiFiCalling->isEnabled();
    if (type == kDrumvel && fDrumvel->getCapabilityInfo().capable) return fDrumvel->isEnabled();
    return {false, std::nullopt};
}

std::pair<bool, std::optional<Value>> PhoneServicesPrimary::copyCapabilityCanSet_sync(int32_t type) {
    if (type == kDrumvel) {
        const bool canSet = fDrumvel->isDrumvelSupported() &&
                            (fWiFiCalling->isAllowed() || fDrumvel->isEnabled().first);
        if (!canSet) return {false, std::nullopt};
        return {true, fDrumvel->getCapabilityInfo().dictionary};
    }
    if (type != kWiFiCalling) return {false, std::nullopt};
    auto p = fWiFiCalling->copyProvisioningStatus();
    if (!p.supported) return {false, std::nullopt};
    return {true, p.status};
}

void PhoneServicesPrimary::setCapability_sync(int32_t type, bool enabled, const std::optional<Value>&) {
    if (type == kWiFiCalling) fWiFiCalling->setEnabled(enabled);
    else if (type == kDrumvel) fDrumvel->setEnabled(enabled);
}

void PhoneServicesPrimary::addDevice_sync(int32_t type, const std::string& deviceId,
                                          const std::optional<std::string>& accountId) {
    FKU_LOG(method("addDevice_sync"), fku::level::kInfo) << "[" << phoneServiceTypeName(type) << "] "
                                                         << drumvel::redactedId(deviceId) << ", "
                                                         << drumvel::redactedId(accountId.value_or(""));
    // The type only names the service in the log: devices belong to relay calling.
    if (fDrumvel) fDrumvel->addDevice(accountId, deviceId);
}

void PhoneServicesPrimary::removeDevice_sync(int32_t type, const std::string& deviceId,
                                             const std::optional<std::string>& accountId) {
    FKU_LOG(method("removeDevice_sync"), fku::level::kInfo) << "[" << phoneServiceTypeName(type) << "] "
                                                            << drumvel::redactedId(deviceId) << ", "
                                                            << drumvel::redactedId(accountId.value_or(""));
    if (fDrumvel) fDrumvel->removeDevice(accountId, deviceId);
}

void PhoneServicesPrimary::enableDevice_sync(int32_t type, const std::string& deviceId,
                                             const std::optional<std::string>& accountId) {
    FKU_LOG(method("enableDevice_sync"), fku::level::kInfo) << "[" << phoneServiceTypeName(type) << "] "
                                                            << drumvel::redactedId(deviceId) << ", "
                                                            << drumvel::redactedId(accountId.value_or(""));
    if (fDrumvel) fDrumvel->enableDevice(deviceId);
}

void PhoneServicesPrimary::disableDevice_sync(int32_t type, const std::string& deviceId,
                                              const std::optional<std::string>& accountId) {
    FKU_LOG(method("disableDevice_sync"), fku::level::kInfo) << "[" << phoneServiceTypeName(type) << "] "
                                                             << drumvel::redactedId(deviceId) << ", "
                                                             << drumvel::redactedId(accountId.value_or(""));
    if (fDrumvel) fDrumvel->disableDevice(deviceId);
}

bool PhoneServicesPrimary::updateRegisteredLocationStatus_sync(bool forced) {
    auto log = method("updateRegisteredLocationStatus_sync");
    if (fAwaitingGetPSAS) {
        FKU_LOG(log, fku::level::kInfo) << "call in progress - skip";
        return true;
    }
    forced = forced || fInProgressRetriesLeft != 0;
    auto p = fWiFiCalling->copyProvisioningStatus();
    if (!(p.supported && (p.allowed || (p.available && forced)))) {
        FKU_LOG(log, fku::level::kInfo) << "service is not allowed - getPSAS ignored (supported:" << tf(p.supported)
                                        << ", available:" << tf(p.available) << ", allowed:" << tf(p.allowed)
                                        << ", forced:" << tf(forced) << ")";
        return false;
    }
    if (!fThrottle.canRequest()) {
        FKU_LOG(log, fku::level::kInfo) << "request blocked by throttle control";
        return false;
    }
    if (isWiFiCallingAllowedWithoutEntitlement()) {
        FKU_LOG(log, fku::level::kInfo) << "service allowed without entitlement check - getPSAS bypassed";
        return false;
    }
    auto& env = phoneServicesEnvironment();
    // The identities the subscriber reported win; the hook covers a daemon without their producer.
    const std::string impi = fIMSSIMInfo ? fIMSSIMInfo->impi : env.imsPrivateIdentity();
    if (impi.empty()) {
        FKU_LOG(log, fku::level::kInfo) << "IMPI is not ready yet - skip";
        return false;
    }
    std::string name;
    if (env.entitlementProtocolVersion() != "1") {
        if (fDisplayName.empty()) {
            FKU_LOG(log, fku::level::kInfo) << "device DisplayName required and is not ready yet - skipped";
            return false;
        }
        name = fDisplayName;
    }
    const uint32_t mask = forced ? 0x180 : 0;
    FKU_LOG(log, fku::level::kInfo) << "================================ Call Update Registered Location "
                                    << (forced ? "paired with getEntitlements " : "")
                                    << "================================";
    env.requestAccountStatus(name, impi, mask);
    fAwaitingGetPSAS = true;
    return true;
}

void PhoneServicesPrimary::refreshProvisioning_sync() {
    if (fDrumvel) fDrumvel->forceCleanUp();
}

bool PhoneServicesPrimary::checkOnDemandProvisioningIfNeeded(int32_t type) {
    if (type == kDrumvel) return fDrumvel->checkOnDemandProvisioning();
    return type == kWiFiCalling && fWiFiCalling->checkOnDemandProvisioningIfNeeded();
}

bool PhoneServicesPrimary::canDialNumber(const std::string& number) {
    if (!fWiFiCalling) {
        FKU_LOG(method("canDialNumber"), fku::level::kInfo)
            << "Warning: fWiFiCalling is not valid. Default canDialNumber to true";
        return true;
    }
    return PhoneServicesControl::canDialNumber(number);
}

std::optional<Value> PhoneServicesPrimary::copyAccountDetails(int32_t type) {
    if (type != kDrumvel || !fDrumvel) return std::nullopt;
    return fDrumvel->compileDeviceListInfo();
}

void PhoneServicesPrimary::handleDumpState() {
    PhoneServicesControl::handleDumpState();
    // Identities by their short hash only; the home domain as it is.
    std::string ims;
    if (fIMSSIMInfo) {
        ims = "impi:" + drumvel::redactedId(fIMSSIMInfo->impi) + " domain:" + fIMSSIMInfo->domain;
        if (!fIMSSIMInfo->impu.empty()) {
            ims += " impu:";
            for (auto& impu : fIMSSIMInfo->impu) ims += drumvel::redactedId(impu) + " ";
        }
    }
    FKU_LOG(method("handleDumpState"), fku::level::kInfo) << "fSubscriberId: " << drumvel::redactedId(fSubscriberId)
                                                          << ", fIMSSIMInfo: {" << ims << "}";
    fWiFiCalling->dumpState();
    fDrumvel->dumpState();
}

void PhoneServicesPrimary::handleSubscriberChange(const std::string& subscriberId) {
    auto log = method("handleSubscriberChange");
    FKU_LOG(log, fku::level::kInfo) << "eid:'" << drumvel::redactedId(subscriberId) << "', fSubscriberId:'"
                                    << drumvel::redactedId(fSubscriberId) << "'";
    if (subscriberId.empty()) {
        FKU_LOG(log, fku::level::kInfo) << "No SIM detected";
        fDrumvel->handleSIMIsGone();
        return;
    }
    if (subscriberId == fSubscriberId) return;
    FKU_LOG(log, fku::level::kInfo) << "Subscriber has been changed - reset and refresh";
    resetAccountRequests();
    dropAccountInfo();
    fSubscriberId = subscriberId;
    PhoneServicesStorage::instance()->setValue(std::string(kSubscriberIdKey), Value(subscriberId));
    fIMSSIMInfo.reset();
    fWiFiCalling->handleSubscriberChange();
    fDrumvel->handleSubscriberChange();
}

void PhoneServicesPrimary::handleEntitlementUpdate(EntitlementMask, EntitlementMask, EntitlementMask,
                                                   entitlements::EntitlementResults results) {
    FKU_LOG(method("handleEntitlementUpdate"), fku::level::kInfo)
        << "================================ Evaluate Entitlement Update ================================";
    fWiFiCalling->handleEntitlementUpdate(results.getStatus(kEntitlementTypeVoWiFi));
    fDrumvel->handleEntitlementUpdate(results.getStatus(kEntitlementTypeDrumvel));
}

void PhoneServicesPrimary::handleSetEntitlementResponse(
    entitlements::EventCause cause, std::shared_ptr<const entitlements::SetEntitlementResults> results) {
    FKU_LOG(method("handleSetEntitlementResponse"), fku::level::kInfo)
        << "================================ Evaluate Set Entitlement Response ================================";
    fWiFiCalling->handleSetEntitlementResponse(cause, std::move(results));
}

void PhoneServicesPrimary::handleIMSInfoAvailable(event::subscriber::ImsInfoPtr info) {
    auto log = method("handleIMSInfoAvailable");
    // The identities themselves stay out of the log.
    FKU_LOG(log, fku::level::kInfo) << (info ? subscriber::printImsInfoRedacted(*info) : std::string("not available"));
    if (info) {
        const bool accountChanged = fAddr911Status && !fAddr911Status->fSipUserName.empty() &&
                                    fAddr911Status->fSipUserName != info->impi;
        const bool simChanged = fIMSSIMInfo && !fIMSSIMInfo->impi.empty() && fIMSSIMInfo->impi != info->impi;
        if (accountChanged || simChanged) {
            auto shown = [](bool present, const std::string& v) {
                return present ? drumvel::redactedId(v) : std::string("not present");
            };
            FKU_LOG(log, fku::level::kInfo)
                << "IMPI changed, prev: fAddr911Status->fSipUserName = '"
                << shown(fAddr911Status.has_value(), fAddr911Status ? fAddr911Status->fSipUserName : "")
                << "', fIMSSIMInfo->impi = '" << shown(fIMSSIMInfo != nullptr, fIMSSIMInfo ? fIMSSIMInfo->impi : "")
                << "'";
            dropAccountInfo();
            resetAccountRequests();
        }
    }
    fIMSSIMInfo = std::move(info);
    serviceRefresh_sync(false, false);
}

bool PhoneServicesPrimary::bundleChangeActs(BundleChangeType change, const char* handler, const char* line) {
    if (change != BundleChangeType::kBundleChangeTypeUpdate && change != BundleChangeType::kBundleChangeTypeCarrierChange &&
        change != BundleChangeType::kBundleChangeTypeInitialSetUp)
        return false;
    FKU_LOG(method(handler), fku::level::kInfo) << line;
    resetAccountRequests();
    fWiFiCalling->refreshServiceConfiguration();
    fDrumvel->handleBundleChange();
    return true;
}

void PhoneServicesPrimary::handleCarrierBundleChange(BundleChangeType change, WirelessTechnologyList,
                                                     BundleTechnologyType) {
    bundleChangeActs(change, "handleCarrierBundleChange", "CB changed, refresh service configuration");
}

void PhoneServicesPrimary::handleDefaultBundleChange(BundleChangeType change) {
    bundleChangeActs(change, "handleDefaultBundleChange", "Default bundle changed, refresh service configuration");
}
