/*
 * Builds, hashes and prints the two-part key that identifies a bulletin by section and publisher
 * match identifier.
 */
#include "Whirlex/Notifications/WLXBulletinKey.h"

#include <fmt/format.h>

namespace whirlex {

namespace {
size_t hashOf(const std::optional<std::string>& s) { return s ? std::hash<std::string>()(*s) : 0; }
}  // namespace

WLXBulletinKey WLXBulletinKey::bulletinKeyWithBulletin(const kestros::postrel::PSTBulletin& bulletin) {
    return WLXBulletinKey(bulletin.sectionID, bulletin.publisherMatchID);
}

// Equal parts cancel out: section "a" with match "a" hashes to 0, like two missing values.
// Equality still tells them apart.
size_t WLXBulletinKey::hash() const { return hashOf(sectionID_) ^ hashOf(publisherMatchID_); }

std::string WLXBulletinKey::description() const {
    return fmt::format("<WLXBulletinKey {} sectionID={}; publisherMatchID={}>", static_cast<const void*>(this),
                       sectionID_.value_or("(null)"), publisherMatchID_.value_or("(null)"));
}

}  // namespace whirlex
