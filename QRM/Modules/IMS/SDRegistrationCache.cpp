#include "QRM/Modules/IMS/SDRegistrationCache.h"

#include <utility>

SDRegistrationCache::Contents SDRegistrationCache::read() const {
    std::lock_guard lock(mutex_);
    return contents_;
}

void SDRegistrationCache::write(Contents contents) {
    std::lock_guard lock(mutex_);
    // The cache's records keep their own names whatever the manager's records are called.
    contents.current.name = contents_.current.name;
    contents.notified.name = contents_.notified.name;
    contents_ = std::move(contents);
}

bool SDRegistrationCache::isVoLTEFeatureOn() const {
    std::lock_guard lock(mutex_);
    return contents_.volteFeature;
}

IMSRegistrationState SDRegistrationCache::registrationState(int which) const {
    std::lock_guard lock(mutex_);
    return which == 1 ? contents_.current : contents_.notified;
}
