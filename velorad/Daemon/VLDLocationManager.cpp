#include "velorad/Daemon/VLDLocationManager.h"

#include "kestros/af/AFLog.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

std::shared_ptr<VLDLocationManager> VLDLocationManager::initWithSerialQueue(kestros::dispatch::QueuePtr queue) {
    return std::make_shared<VLDLocationManager>(std::move(queue));
}

void VLDLocationManager::startLocationUpdates() {
    queue_->assertCurrent();
    if (updating_) return;
    AFLog(7, AFLogContext::Location, "Starting location updates");
    updating_ = true;
}

void VLDLocationManager::stopLocationUpdates() {
    queue_->assertCurrent();
    if (!updating_) return;
    AFLog(7, AFLogContext::Location, "Stopping location updates");
    updating_ = false;
}

void VLDLocationManager::acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion) {
    AFLog(6, AFLogContext::Daemon, "Acquiring location-in-use assertion for reason: {}", reason);
    {
        std::lock_guard l(assertionLock_);
        if (!locationInUseAssertion_) {
            AFLog(6, AFLogContext::Daemon, "Creating location-in-use assertion: {}",
                  "Assistant Daemon requires location to handle Velora & Dictation requests");
            locationInUseAssertion_ = true;
        }
        ++locationInUseAssertionRefCount_;
    }
    if (completion) completion();
}

void VLDLocationManager::releaseLocationInUseAssertionForReason(const std::string& reason) {
    AFLog(6, AFLogContext::Daemon, "Releasing location-in-use assertion for reason: {}", reason);
    std::lock_guard l(assertionLock_);
    // An unpaired release is a holder's fault; it must not take the whole daemon down with it.
    if (locationInUseAssertionRefCount_ == 0) {
        AFLog(3, AFLogContext::Daemon, "{}: over-releasing location assertion due to {}", __func__, reason);
        return;
    }
    if (--locationInUseAssertionRefCount_ == 0) {
        AFLog(6, AFLogContext::Daemon, "Dropping location-in-use assertion");
        locationInUseAssertion_ = false;
    }
}

uint32_t VLDLocationManager::locationInUseAssertionCount() const {
    std::lock_guard l(assertionLock_);
    return locationInUseAssertionRefCount_;
}

bool VLDLocationManager::holdsLocationInUseAssertion() const {
    std::lock_guard l(assertionLock_);
    return locationInUseAssertion_;
}

void VLDLocationManager::updateLocationForCommand(
    const kestros::vco::AceObjectPtr& command,
    std::function<void(std::shared_ptr<kestros::vco::VCOSetRequestOrigin>)> completion) {
    queue_->assertCurrent();
    AFLog(7, AFLogContext::Location, "Updating location for {}", command ? command->description() : "(null)");
    if (!completion) return;
    // No position source on this platform yet: the origin tells the server so, on the queue like
    // any later answer.
    auto origin = kestros::vco::VCOSetRequestOrigin::create();
    origin->setStatus(std::string("Unavailable"));
    queue_->async([completion = std::move(completion), origin] { completion(origin); });
}
