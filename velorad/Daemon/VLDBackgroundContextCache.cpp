#include "velorad/Daemon/VLDBackgroundContextCache.h"

using namespace kestros::vco;

std::shared_ptr<VCOSetBackgroundContext> VLDBackgroundContextCache::_backgroundContextWithObjects(
    const std::vector<AceObjectPtr>& objects) {
    auto command = VCOSetBackgroundContext::create();
    if (!objects.empty()) command->setObjects(objects);
    return command;
}

std::shared_ptr<VCOSetBackgroundContext> VLDBackgroundContextCache::_backgroundContextWithObject(const AceObjectPtr& object) {
    std::vector<AceObjectPtr> objects;
    if (object) objects.push_back(object);
    return _backgroundContextWithObjects(objects);
}

std::shared_ptr<VCOSetBackgroundContext> VLDBackgroundContextCache::backgroundContextWithCachedObjects() const {
    std::vector<AceObjectPtr> objects;
    if (navStatus_) objects.push_back(navStatus_);
    if (localSearchGetNavigationStatusCompleted_) objects.push_back(localSearchGetNavigationStatusCompleted_);
    if (queueState_) objects.push_back(queueState_);
    return _backgroundContextWithObjects(objects);
}

std::shared_ptr<VCOSetBackgroundContext>
VLDBackgroundContextCache::backgroundContextWithNavStatusAndLocalSearchGetNavigationStatusCompleted() const {
    std::vector<AceObjectPtr> objects;
    if (navStatus_) objects.push_back(navStatus_);
    if (localSearchGetNavigationStatusCompleted_) objects.push_back(localSearchGetNavigationStatusCompleted_);
    return _backgroundContextWithObjects(objects);
}

std::shared_ptr<VCOSetBackgroundContext> VLDBackgroundContextCache::backgroundContextWithQueueState() const {
    return _backgroundContextWithObject(queueState_);
}
