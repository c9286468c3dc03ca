/*
 * Both triggers, the block queued at creation and the notification observer, end in one method
 * that asks the lock manager for the current value, so the notification's content is never read.
 */
#include "Whirlex/Notifications/WLXBulletinSystemStateAdapter.h"

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "kestros/dispatch/Queue.h"

namespace whirlex {

using namespace kestros;

WLXBulletinSystemStateAdapter::WLXBulletinSystemStateAdapter()
    : provider_(std::make_unique<postrel::PSTSystemStateProvider>()) {}

// Kept out of the constructor because shared_from_this() needs an owning shared_ptr. The weak
// pointer lets the adapter die before the queued block runs, which then does nothing.
void WLXBulletinSystemStateAdapter::didCreate() {
    std::weak_ptr<WLXBulletinSystemStateAdapter> weak = shared_from_this();
    observer_ = notify::NotificationCenter::defaultCenter().addWeakObserver<WLXBulletinSystemStateAdapter>(
        weak, kWLXUILockStateDidChangeNotification, nullptr,
        [](WLXBulletinSystemStateAdapter& self, const notify::Notification&) { self.lockScreenStateDidChange(); });
    dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->lockScreenStateDidChange();
    });
}

WLXBulletinSystemStateAdapter::~WLXBulletinSystemStateAdapter() {
    provider_->invalidate();
    notify::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void WLXBulletinSystemStateAdapter::lockScreenStateDidChange() {
    provider_->noteChangeOfState(postrel::kPSTSystemStateUILocked, WLXUILockManager::sharedInstance()->isUILocked());
}

}  // namespace whirlex
