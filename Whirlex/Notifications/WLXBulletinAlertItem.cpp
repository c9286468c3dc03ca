/*
 * Answers questions about an alert's seed and additional bulletins and passes action responses on.
 * Lookups go through allBulletins, so they cover the seed as well as those that joined later.
 */
#include "Whirlex/Notifications/WLXBulletinAlertItem.h"

#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"

namespace whirlex {

using kestros::postrel::PSTBulletinPtr;

std::vector<PSTBulletinPtr> WLXBulletinAlertItem::allBulletins() const {
    std::vector<PSTBulletinPtr> all;
    // A missing seed is left out, so the first element may be an additional bulletin.
    if (seed_) all.push_back(seed_);
    all.insert(all.end(), additional_.begin(), additional_.end());
    return all;
}

kestros::ui::ImagePtr WLXBulletinAlertItem::attachmentImage() const {
    // Absent data, empty data and data that does not decode all give null.
    if (!attachment_ || attachment_->empty()) return nullptr;
    auto image = kestros::ui::Image::fromData(*attachment_);
    return image ? *image : nullptr;
}

bool WLXBulletinAlertItem::containsBulletinWithID(const std::string& bulletinID) const {
    for (auto& b : allBulletins())
        if (b && b->bulletinID == bulletinID) return true;
    return false;
}

// Only the seed is compared; without one nothing coalesces.
bool WLXBulletinAlertItem::shouldCoalesceWithBulletin(const kestros::postrel::PSTBulletin& bulletin) const {
    return seed_ && WLXBulletinShouldCoalesceWithBulletin(*seed_, bulletin);
}

void WLXBulletinAlertItem::sendResponse(const kestros::postrel::PSTResponse& response) const {
    // A sender that was set replaces the manager entirely.
    if (sender_) {
        sender_(response);
        return;
    }
    // Asking first avoids creating the shared manager just to answer.
    if (!WLXBulletinManager::exists()) return;
    if (auto manager = WLXBulletinManager::sharedBulletinManager(); manager->bulletinObserver())
        manager->bulletinObserver()->sendResponse(response);
}

std::string WLXBulletinAlertItem::description() const {
    std::string out = "<WLXBulletinAlertItem seed=" + (seed_ ? kestros::postrel::description(*seed_) : std::string("(none)"));
    // Two additional bulletins add " +2" before the closing bracket.
    if (!additional_.empty()) out += " +" + std::to_string(additional_.size());
    return out + ">";
}

}  // namespace whirlex
