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
