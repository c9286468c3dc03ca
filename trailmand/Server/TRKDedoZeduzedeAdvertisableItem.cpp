/*
 * Works out what an app's activity puts into an advertisement and passes questions about its state
 * on to the client that owns it. hashInput picks a hash kind and a string from the item's type and
 * fields, and advertisingBytes hashes them and keeps the result under itemLock_ until
 * setWebpageURL sees a different URL. The eligibility, dirty, update and resumed methods first
 * turn the weak client reference into a strong one, which keeps the client alive for the call, and
 * answer false if that fails.
 */
#include "trailmand/Server/TRKDedoZeduzedeAdvertisableItem.h"

#include "kestros/activity/ActivityHash.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand {

namespace {

// The host of an absolute URL: between "//" and the path, without user and port; none when the
// text has no host.
std::optional<std::string> hostOfURL(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    auto scheme = url->find("://");
    if (scheme == std::string::npos) return std::nullopt;
    auto start = scheme + 3;
    auto end = url->find_first_of("/?#", start);
    std::string authority = url->substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Searching for the last "@" removes the whole user part even if that part contains an "@"
    // itself.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A bracketed IPv6 address has colons of its own, so it is handled before the port is cut:
    // "[::1]:80" gives "::1". A missing closing bracket means no host.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        authority = authority.substr(1, close - 1);
    } else if (auto colon = authority.find(':'); colon != std::string::npos) {
        authority.erase(colon);
    }
    if (authority.empty()) return std::nullopt;
    return authority;
}

}  // namespace

TRKDedoZeduzedeAdvertisableItem::TRKDedoZeduzedeAdvertisableItem(kestros::UUID uuid,
                                                                 const std::shared_ptr<TRKDedoZeduzedeItemClient>& client)
    : TRKAdvertisableItem(uuid, client ? client->manager() : nullptr), client_(client) {
    if (client) setTeamID(client->teamID());
}

void TRKDedoZeduzedeAdvertisableItem::setWebpageURL(std::optional<std::string> url) {
    if (url == webpageURL()) return;
    // The new URL is stored before the cache is cleared, so a hash started after the reset reads
    // the new value.
    TRKAdvertisableItem::setWebpageURL(std::move(url));
    std::lock_guard l(itemLock_);
    advertisingBytesCache_.reset();
}

std::pair<int, std::optional<std::string>> TRKDedoZeduzedeAdvertisableItem::hashInput() const {
    using kestros::activity::advertisementString;
    auto typeIdentifier = this->typeIdentifier();
    switch (type()) {
        case TRKSuggestedActionTypeHardCoded:
            return {3, typeIdentifier};
        case TRKSuggestedActionTypeNotification:
            return {4, "NOTIFICATION#" + advertisementString(teamID(), typeIdentifier)};
        case TRKSuggestedActionTypeUserActivity: {
            // Web browsing is hashed by host alone, so two pages of one site give the same string;
            // the path plays no part.
            if (typeIdentifier == kestros::activity::KRActivityTypeBrowsingWeb) return {2, hostOfURL(webpageURL())};
            if (typeIdentifier == kestros::activity::KRActivityTypeGameController)
                return {1, advertisementString("", typeIdentifier)};
            auto dynamic = dynamicIdentifier();
            // Type "com.example.view" with dynamic identifier "42" is hashed as
            // "com.example.view:42" under the team. An empty dynamic identifier counts as none,
            // which avoids a trailing colon.
            if (dynamic && !dynamic->empty()) return {1, advertisementString(teamID(), typeIdentifier + ":" + *dynamic)};
            return {1, advertisementString(teamID(), typeIdentifier)};
        }
        default:
            return {1, std::nullopt};
    }
}

std::optional<Bytes> TRKDedoZeduzedeAdvertisableItem::advertisingBytes() const {
    {
        std::lock_guard l(itemLock_);
        if (advertisingBytesCache_) return advertisingBytesCache_;
    }
    // The hash runs outside the item's lock.
    auto [kind, string] = hashInput();
    auto bytes = TRKAdvertisingBytesOfItemString(uint32_t(kind), string);
    // A failed hash is not cached, so the next call tries again.
    if (bytes) {
        std::lock_guard l(itemLock_);
        advertisingBytesCache_ = bytes;
    }
    return bytes;
}

bool TRKDedoZeduzedeAdvertisableItem::eligibleToAdvertise() const {
    auto c = client();
    if (!c || !c->isEligibleToAdvertiseWithUUID(uuid())) return false;
    auto expiry = expirationDate();
    // No expiry date means the activity does not expire.
    return !expiry || !(*expiry < TRKPivantaManager::now());
}

bool TRKDedoZeduzedeAdvertisableItem::eligibleToAlwaysAdvertise() const {
    auto c = client();
    return c && c->isEligibleToAlwaysAdvertiseWithUUID(uuid());
}

bool TRKDedoZeduzedeAdvertisableItem::isDirty() const {
    auto c = client();
    return c && c->isDirtyActivityWithUUID(uuid());
}

bool TRKDedoZeduzedeAdvertisableItem::updateInformationFromSourceEvenIfClean(bool evenIfClean,
                                                                             TRKItemCompletionHandler handler) {
    auto c = client();
    TRKLog(kTRKLogDetail, "{}(), {} from client {}", "updateInformationFromSourceEvenIfClean", uuid().string(),
           c ? c->processIdentifier() : 0L);
    // False also means the handler was dropped uncalled, so the caller must not wait for it.
    if (!c) return false;
    return c->askSourceProcessToUpdateActivityWithUUID(uuid(), evenIfClean, std::move(handler));
}

bool TRKDedoZeduzedeAdvertisableItem::wasResumedOnAnotherDeviceWithCompletionHandler(TRKItemCompletionHandler handler) {
    auto c = client();
    TRKLog(kTRKLogDetail, "{}(), {} to client {}", "wasResumedOnAnotherDeviceWithCompletionHandler", uuid().string(),
           c ? c->processIdentifier() : 0L);
    if (!c) return false;
    return c->didResumeTrailmarkWithUUID(uuid(), std::move(handler));
}

}  // namespace trailmand
