#include "velorad/Daemon/VLDMotionManager.h"

#include "kestros/vco/VCOConstants.h"

using namespace kestros::vco;

void VLDMotionManager::startUpdatingMotionActivityOnQueue(kestros::dispatch::QueuePtr queue) {
    if (!queue) return;
    if (!_motionActivityManager) _motionActivityManager = kestros::motion::MotionActivityManager::create();
    std::weak_ptr<VLDMotionManager> weak = weak_from_this();
    _motionActivityManager->setActivityHandler([weak, queue](const kestros::motion::MotionActivity& activity) {
        queue->async([weak, activity] {
            if (auto self = weak.lock()) self->_setMotionActivity(activity);
        });
    });
}

void VLDMotionManager::stopUpdatingMotionActivity() {
    if (_motionActivityManager) _motionActivityManager->setActivityHandler(nullptr);
}

std::optional<std::string> VLDMotionManager::motionActivity() const {
    return _motionActivity ? motionActivityForType(_motionActivity->type) : std::nullopt;
}

std::optional<double> VLDMotionManager::motionConfidence() const {
    return _motionActivity ? motionConfidenceForLevel(_motionActivity->confidence) : std::nullopt;
}

std::optional<std::string> VLDMotionManager::motionActivityForType(int64_t type) {
    switch (type) {
        case 0: return VCOMotionActivityUnknownValue;
        case 1: return VCOMotionActivityFrozenValue;
        case 2: return VCOMotionActivityStaticValue;
        case 3: return VCOMotionActivityMovingValue;
        case 4: return VCOMotionActivityWalkingValue;
        case 5: return VCOMotionActivityDrivingValue;
        case 6: return VCOMotionActivityCyclingValue;
        case 7: return VCOMotionActivitySemiStationaryValue;
        case 8: return VCOMotionActivityRunningValue;
        case 9: return VCOMotionActivityMovingCoarseValue;
        case 10: return VCOMotionActivityInVehicleFrozenValue;
        case 11: return VCOMotionActivityInVehicleStaticValue;
        case 41: return VCOMotionActivityWalkingSlowValue;
        case 52: return VCOMotionActivityVehicularInHandValue;
        case 56: return VCOMotionActivityDrivingOtherValue;
        default: return std::nullopt;
    }
}

std::optional<double> VLDMotionManager::motionConfidenceForLevel(int64_t confidence) {
    switch (confidence) {
        case 0: return 0.25;
        case 1: return 0.5;
        case 2: return 0.75;
        default: return std::nullopt;
    }
}
