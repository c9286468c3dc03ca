#include "HandrosSystemShell/Power/HDRSHLBatteryStatus.h"

#include <algorithm>
#include <optional>

#include "HandrosSystemShell/Power/HDRSHLPowerSingleton.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/base/Assert.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/device/Power.h"
#include "kestros/device/Registry.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"

using namespace kestros;

std::shared_ptr<HDRSHLBatteryStatus> HDRSHLBatteryStatus::sharedInstance() {
    return HDRSHLPowerSingleton<HDRSHLBatteryStatus>::get(true);
}
std::shared_ptr<HDRSHLBatteryStatus> HDRSHLBatteryStatus::sharedInstanceIfExists() {
    return HDRSHLPowerSingleton<HDRSHLBatteryStatus>::get(false);
}

namespace {
std::optional<int64_t> integer(const plist::Value& status, const char* key) {
    const plist::Value* v = status.get(key);
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asInt64();
}
std::optional<bool> boolean(const plist::Value& status, const char* key) {
    const plist::Value* v = status.get(key);
    if (!v || !v->isBool()) return std::nullopt;
    return v->boolValue();
}
}  // namespace

void HDRSHLBatteryStatus::updateBatteryState(const plist::Value& status) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    if (!status.isDictionary()) {
        KESTROS_LOG(log::kNotice, "Battery: ignoring a status that is not a dictionary");
        return;
    }
    const bool wasOnAC = onAC_, wasKnown = known_;
    onAC_ = boolean(status, "ExternalConnected").value_or(onAC_);
    charging_ = boolean(status, "IsCharging").value_or(charging_);
    auto current = integer(status, "CurrentCapacity");
    auto max = integer(status, "MaxCapacity").value_or(100);
    if (current && max > 0) capacity_ = std::clamp(float(*current) / float(max), 0.0f, 1.0f);
    known_ = true;

    HDRSHLWorkspace::startUsageTimesIfNecessary();
    // The first reading is where the power stands, not a plug or unplug: the usage log notes
    // only real changes.
    if (wasKnown && wasOnAC != onAC_) HDRSHLWorkspace::logUsage(onAC_);
    if (!wasKnown || wasOnAC != onAC_) HDRSHLWorkspace::saveUsageTimes();
    if (capacity_ > 0.89f && (onAC_ || charging_)) {
        HDRSHLWorkspace::resetBatteryUsageTimes();
    } else if (charging_) {
        HDRSHLWorkspace::setHavePartiallyCharged(true);
    }
}

HDRSHLBatteryStatus::~HDRSHLBatteryStatus() {
    if (watchId_) device::Registry::shared().removeNotification(watchId_);
    if (port_) port_->destroy();
}

bool HDRSHLBatteryStatus::startWatchingPowerSource(Deliver deliver) {
    KESTROS_ASSERT(dispatch::mainqueue::isMainThread());
    if (watchId_) return true;
    if (!deliver)
        deliver = [weak = weak_from_this()](const plist::Value& status) {
            if (auto self = weak.lock()) self->updateBatteryState(status);
        };
    auto& registry = device::Registry::shared();
    auto source = registry.firstMatch(device::kPowerSourceClass);
    if (!source) {
        KESTROS_LOG(log::kNotice, "Battery: the device has no power source to follow");
        return false;
    }
    port_ = device::NotificationPort::create();
    port_->setDispatchQueue(dispatch::Queue::main());
    auto watch = registry.addInterestNotification(
        port_, source, "IOGeneralInterest", [deliver](const device::RegistryEntryPtr& entry, uint32_t messageType) {
            if (messageType != device::kIOPMMessageBatteryStatusHasChanged) return;
            deliver(device::Registry::shared().copyProperties(entry));
        });
    if (!watch.ok()) {
        KESTROS_LOG(log::kErr, "Battery: cannot follow the power source: {}", watch.error().description());
        port_->destroy();
        port_.reset();
        return false;
    }
    watchId_ = *watch;
    deliver(registry.copyProperties(source));
    return true;
}
