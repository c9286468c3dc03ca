#include "SpokelTouch/Core/SPTDebugManager.h"

namespace spokeltouch {

SPTDebugManager& SPTDebugManager::sharedInstance() {
    static SPTDebugManager instance;
    return instance;
}

std::shared_ptr<SPTElementManager> SPTDebugManager::elementManager() const {
    std::lock_guard g(lock_);
    return elementManager_;
}

void SPTDebugManager::setElementManager(std::shared_ptr<SPTElementManager> manager) {
    std::lock_guard g(lock_);
    elementManager_ = std::move(manager);
}

// It observes nothing, so there is nothing to remove besides the element manager.
SPTDebugManager::~SPTDebugManager() { setElementManager(nullptr); }

}  // namespace spokeltouch
