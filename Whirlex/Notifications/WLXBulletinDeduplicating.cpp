#include "Whirlex/Notifications/WLXBulletinDeduplicating.h"


namespace whirlex {

namespace {
std::string keyOf(const kestros::postrel::PSTBulletin& b) {
    return b.sectionID + "\x1f" + b.publisherMatchID.value_or(b.bulletinID);
}
}  // namespace

void WLXUnpairedBulletinDeduplicator::enqueueBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed,
                                                      bool play) {
    if (!bulletin) return;
    WLXBulletinDeduplicatorItem item;
    item.realBulletin = bulletin;
    item.localSectionID = bulletin->sectionID;
    item.feed = feed;
    item.shouldPlayLightsAndSirens = play;
    item.isReadyToFire = true;
    items_[keyOf(*bulletin)] = item;
    if (handler_) handler_(item);
    items_[keyOf(*bulletin)].realBulletinHasFired = true;
}

void WLXUnpairedBulletinDeduplicator::modifyBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) {
    if (!bulletin) return;
    if (auto it = items_.find(keyOf(*bulletin)); it != items_.end()) it->second.realBulletin = bulletin;
}

void WLXUnpairedBulletinDeduplicator::removeBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t) {
    if (bulletin) items_.erase(keyOf(*bulletin));
}

std::optional<WLXBulletinDeduplicatorItem> WLXUnpairedBulletinDeduplicator::itemForBulletin(
    const kestros::postrel::PSTBulletinPtr& bulletin) const {
    if (!bulletin) return std::nullopt;
    auto it = items_.find(keyOf(*bulletin));
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

}  // namespace whirlex
