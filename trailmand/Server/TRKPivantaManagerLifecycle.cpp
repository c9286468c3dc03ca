// Starting and stopping the manager's work. The system-state registrations (screen saver, lock
// state, backlight, battery saver, user activity, managed settings, Bluetooth power) join
// resume and suspend with the idle pass that reads them.

#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

void TRKPivantaManager::resume() {
    std::lock_guard l(objectLock_);
    if (!suspended_.load()) return;
    suspended_.store(false);
    if (clientsController_) clientsController_->resume();
    if (bestAppsListener_) bestAppsListener_->resume();
    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
    if (advertiser_) {
        mainDispatchQ_->async([weak] {
            if (auto self = weak.lock()) self->_determineUserIdleThread();
        });
        mainDispatchQ_->async([weak] {
            if (auto self = weak.lock()) self->_determineItemToAdvertiseForRelavoThread();
        });
    }
    mainDispatchQ_->async([weak] {
        if (auto self = weak.lock()) self->_checkForBestAppChangedThread();
    });
}

void TRKPivantaManager::suspend() {
    {
        std::lock_guard l(objectLock_);
        if (!suspended_.load()) {
            suspended_.store(true);
            if (clientsController_) clientsController_->suspend();
        }
        nextUpdateAdvertisementTime_.set(std::nullopt);
    }
    // The passes that run now finish first; they run on the manager's queue, so this must not.
    if (!mainDispatchQ_->isCurrent()) helpersDispatchGroup_.wait(kestros::dispatch::kForever);
}

}  // namespace trailmand
