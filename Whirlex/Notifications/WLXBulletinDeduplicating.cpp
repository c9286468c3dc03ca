/*
 * Stores the two copies of a bulletin in an item, compares items and describes them for the log.
 * Each setter writes the identifier only when it is given a bulletin, so clearing a copy with null
 * leaves its identifier for later matching.
 */
#include "Whirlex/Notifications/WLXBulletinDeduplicating.h"

#include <fmt/format.h>

namespace whirlex {

namespace {
bool sameString(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }
bool bothAbsentOrEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return (!a && !b) || sameString(a, b);
}
}  // namespace

void WLXBulletinDeduplicatorItem::setRealBulletin(kestros::postrel::PSTBulletinPtr bulletin) {
    // Read before the move below, which empties the pointer.
    if (bulletin) realBulletinID = bulletin->bulletinID;
    realBulletin = std::move(bulletin);
}

void WLXBulletinDeduplicatorItem::setFakeBulletin(kestros::postrel::PSTBulletinPtr bulletin) {
    if (bulletin) fakeBulletinID = bulletin->bulletinID;
    fakeBulletin = std::move(bulletin);
}

bool WLXBulletinDeduplicatorItem::isEqual(const WLXBulletinDeduplicatorItem& other) const {
    // An item without a mirrored section is not equal even to itself, so a search for one
    // particular item must compare pointers as well.
    return sameString(localSectionID, other.localSectionID) && sameString(mirroredSectionID, other.mirroredSectionID) &&
           sameString(publisherMatchID, other.publisherMatchID) &&
           bothAbsentOrEqual(realBulletinID, other.realBulletinID) &&
           bothAbsentOrEqual(fakeBulletinID, other.fakeBulletinID);
}

std::string WLXBulletinDeduplicatorItem::description() const {
    return fmt::format("<WLXBulletinDeduplicatorItem: {}> publisherMatchID: {} universalSectionID: {}",
                       static_cast<const void*>(this), publisherMatchID.value_or("(null)"),
                       universalSectionID.value_or("(null)"));
}

}  // namespace whirlex
