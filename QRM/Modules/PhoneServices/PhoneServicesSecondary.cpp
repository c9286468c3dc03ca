#include "QRM/Modules/PhoneServices/PhoneServicesSecondary.h"

#include "QRM/Modules/PhoneServices/PhoneServicesEnvironment.h"
#include "QRM/Modules/PhoneServices/PhoneServicesStorage.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"

PhoneServicesSecondary::PhoneServicesSecondary(std::string hardware)
    : PhoneServicesControl(std::move(hardware)), fDrumvel(fku::make_shared_ptr<DrumvelSecondaryControl>(queue_, this)) {}

fku::StaticLogger PhoneServicesSecondary::method(const char* name) const {
    return makeStaticLogger(std::string("ps.scd:") + name);
}

bool PhoneServicesSecondary::canDialNumber(const std::string& number) {
    if (!fDrumvel) {
        FKU_LOG(method("canDialNumber"), fku::level::kInfo) << "Warning: fDrumvel is not valid. Default canDialNumber to true";
        return true;
    }
    // The short codes come relayed with the primary's carrier settings.
    return PhoneServicesControl::canDialNumber(number);
}

void PhoneServicesSecondary::refreshProvisioning_sync() {
    if (fDrumvel) fDrumvel->forceCleanUp();
}

void PhoneServicesSecondary::init_sync() {
    PhoneServicesControl::init_sync();
    fDrumvel->init_sync();
    std::weak_ptr<PhoneServicesControl> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->serviceRefresh_sync(false, false);
    });
    FKU_LOG(method("init_sync"), fku::level::kInfo) << "Created";
}

void PhoneServicesSecondary::resetEntitlementRequests_sync() {
    fThrottle.reset();
    phoneServicesEnvironment().resetRelayEntitlementBackOff();
}

void PhoneServicesSecondary::handleRestoredFromBackup_sync() {
    dropAccountInfo();
    fDrumvel->handleRestoredFromBackup();
}

void PhoneServicesSecondary::serviceRefresh_sync(bool userAction, bool reprovisioning) {
    if (fStopping) return;
    fDrumvel->serviceRefresh(userAction, reprovisioning);
}

std::pair<bool, std::optional<kestros::plist::Value>> PhoneServicesSecondary::copyCapabilityStatus_sync(int32_t type) {
    // The relay control's own answer, even while the entitlement is undecided: a service that is
    // up is reported as up.
    if (type == kDrumvel && fDrumvel) return fDrumvel->isEnabled();
    return {false, std::nullopt};
}

std::pair<bool, std::optional<kestros::plist::Value>> PhoneServicesSecondary::copyCapabilityCanSet_sync(int32_t type) {
    if (type != kDrumvel) return {false, std::nullopt};
    return fDrumvel->copyCapabilityCanSet();
}

void PhoneServicesSecondary::setCapability_sync(int32_t type, bool enabled,
                                                const std::optional<kestros::plist::Value>& info) {
    if (type == kDrumvel) fDrumvel->setEnabled(enabled, info);
}

void PhoneServicesSecondary::dropAccountInfo() {
    PhoneServicesControl::dropAccountInfo();
    fSipUsername.clear();
}

bool PhoneServicesSecondary::updateRegisteredLocationStatus_sync(bool) {
    auto log = method("updateRegisteredLocationStatus_sync");
    if (fAwaitingGetPSAS) {
        FKU_LOG(log, fku::level::kInfo) << "call in progress - skip";
        return false;
    }
    if (fSipUsername.empty()) {
        FKU_LOG(log, fku::level::kInfo) << "request ignored because credentials are not in place";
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
    FKU_LOG(log, fku::level::kInfo)
        << "================================ Call Update Registered Location ================================";
    phoneServicesEnvironment().requestRelayAccountStatus(fDisplayName, fSipUsername);
    fAwaitingGetPSAS = true;
    return true;
}

void PhoneServicesSecondary::setSipUsername(const std::string& name, bool force) {
    if (fAddr911Status && fAddr911Status->fSipUserName == name && fSipUsername == name && !force) return;
    PhoneServicesStorage::instance()->setValue(std::string(kOnFileStatusKey), std::nullopt);
    fSipUsername = name;
    updateRegisteredLocationStatus_sync(true);
}

// The identifiers name the relay account and its devices: logged by their short hash only.
void PhoneServicesSecondary::addDevice_sync(int32_t type, const std::string& deviceId,
                                            const std::optional<std::string>& accountId) {
    FKU_LOG(method("addDevice_sync"), fku::level::kInfo)
        << "[" << phoneServiceTypeName(type) << "] " << drumvel::redactedId(deviceId) << ", "
        << drumvel::redactedId(accountId.value_or("")) << " -- NOT SUPPORTED";
}

void PhoneServicesSecondary::removeDevice_sync(int32_t type, const std::string& deviceId,
                                               const std::optional<std::string>& accountId) {
    FKU_LOG(method("removeDevice_sync"), fku::level::kInfo)
        << "[" << phoneServiceTypeName(type) << "] " << drumvel::redactedId(deviceId) << ", "
        << drumvel::redactedId(accountId.value_or("")) << " -- NOT SUPPORTED";
}

void PhoneServicesSecondary::enableDevice_sync(int32_t type, const std::string& deviceId,
                                               const std::optional<std::string>& accountId) {
    FKU_LOG(method("enableDevice_sync"), fku::level::kInfo)
        << "[" << phoneServiceTypeName(type) << "] " << drumvel::redactedId(deviceId) << ", "
        << drumvel::redactedId(accountId.value_or(""));
}

void PhoneServicesSecondary::disableDevice_sync(int32_t type, const std::string& deviceId,
                                                const std::optional<std::string>& accountId) {
    FKU_LOG(method("disableDevice_sync"), fku::level::kInfo)
        << "[" << phoneServiceTypeName(type) << "] " << drumvel::redactedId(deviceId) << ", "
        << drumvel::redactedId(accountId.value_or(""));
}

std::optional<kestros::plist::Value> PhoneServicesSecondary::copyAccountDetails(int32_t type) {
    if (type != kDrumvel || !fDrumvel) return std::nullopt;
    return fDrumvel->compileDeviceListInfo();
}

void PhoneServicesSecondary::handleDumpState() {
    PhoneServicesControl::handleDumpState();
    // The SIP user name is this device's IMS identity: shown by its short hash only.
    FKU_LOG(method("handleDumpState"), fku::level::kInfo) << "fSipUsername: '" << drumvel::redactedId(fSipUsername) << "'";
    fDrumvel->dumpState();
}
