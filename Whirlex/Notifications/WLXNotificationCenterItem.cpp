/*
 * Answers a row's questions from the bulletin held at that moment. The accessors take the pointer
 * once through bulletin() and then work on their own reference, so a concurrent setBulletin cannot
 * disturb a call halfway, though two calls in a row may see different bulletins. Without a
 * bulletin the texts are empty and there is no date.
 */
#include "Whirlex/Notifications/WLXNotificationCenterItem.h"

#include <fmt/format.h>

#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"

namespace whirlex {

using kestros::postrel::PSTBulletinPtr;

std::shared_ptr<WLXNotificationCenterItem> WLXNotificationCenterItem::itemWithBulletin(PSTBulletinPtr bulletin) {
    return std::make_shared<WLXNotificationCenterItem>(std::move(bulletin));
}

WLXNotificationCenterItem::WLXNotificationCenterItem(PSTBulletinPtr bulletin) : bulletin_(std::move(bulletin)) {}

// Returns a copy made under the lock, which keeps the bulletin alive after the lock is released.
PSTBulletinPtr WLXNotificationCenterItem::bulletin() const {
    std::lock_guard lock(bulletinLock_);
    return bulletin_;
}

// Swaps the bulletin alone: the cached cell height and the presentable flag stay as they were.
void WLXNotificationCenterItem::setBulletin(PSTBulletinPtr bulletin) {
    std::lock_guard lock(bulletinLock_);
    bulletin_ = std::move(bulletin);
}

std::string WLXNotificationCenterItem::title() const {
    auto b = bulletin();
    return b ? b->title : std::string();
}

std::string WLXNotificationCenterItem::subtitle() const {
    auto b = bulletin();
    return b ? b->subtitle : std::string();
}

std::string WLXNotificationCenterItem::message() const {
    auto b = bulletin();
    return b ? b->message : std::string();
}

std::optional<double> WLXNotificationCenterItem::date() const {
    auto b = bulletin();
    return b ? WLXBulletinDateOrRecencyDate(*b) : std::nullopt;
}

std::string WLXNotificationCenterItem::itemID() const {
    auto b = bulletin();
    return b ? b->bulletinID : std::string();
}

// Not cached, and a null bulletin is passed on for the manager to deal with.
std::string WLXNotificationCenterItem::appName() const {
    return WLXBulletinManager::sharedBulletinManager()->sectionDisplayNameForBulletin(bulletin());
}

std::string WLXNotificationCenterItem::description() const {
    auto b = bulletin();
    return fmt::format("<WLXNotificationCenterItem: {}; presentable = {}; bulletin = {}>", fmt::ptr(this),
                       isPresentable() ? "YES" : "NO", b ? kestros::postrel::description(*b) : "(null)");
}

}  // namespace whirlex
