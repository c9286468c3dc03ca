#include "velorad/Daemon/VLDMotionManager.h"

void VLDMotionManager::startUpdatingMotionActivityOnQueue(kestros::dispatch::QueuePtr queue) { queue_ = std::move(queue); }

void VLDMotionManager::stopUpdatingMotionActivity() { queue_.reset(); }
