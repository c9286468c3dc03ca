#pragma once

// The bulletin manager's side of the de-duplicator, which pairs a bulletin mirrored from the phone
// (the fake) with the same bulletin posted on the watch (the real one) and fires each pair once.
// The manager passes bulletins in and is called back with a copy of the item that fired.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/postrel/Bulletin.h"

namespace whirlex {

// One notification in its one or two copies. Copies share the bulletins.
struct WLXBulletinDeduplicatorItem {
    static constexpr double kExpirySeconds = 604800;

    std::optional<std::string> localSectionID;
    // None for bulletins of sections without a mirror.
    std::optional<std::string> mirroredSectionID;
    std::optional<std::string> universalSectionID;
    std::optional<std::string> publisherMatchID;
    // None until received and after withdrawal; the identifiers below stay.
    kestros::postrel::PSTBulletinPtr realBulletin;
    kestros::postrel::PSTBulletinPtr fakeBulletin;
    std::optional<std::string> realBulletinID;
    std::optional<std::string> fakeBulletinID;
    // The feeds enqueued for, minus those removed.
    uint64_t feed = 0;
    bool shouldPlayLightsAndSirens = false;
    bool hasFiredFake = false;
    bool hasFiredReal = false;
    // Every feed has been removed.
    bool isWithdrawn = false;
    // A fake waits for its real twin: when it fires so, the wait ran out.
    bool isWaitingForMatch = false;
    // Seconds since 1970.
    double autoFireDate = 0;
    double createdDate = 0;

    // Storing a bulletin also records its identifier, which outlives the bulletin.
    void setRealBulletin(kestros::postrel::PSTBulletinPtr bulletin);
    void setFakeBulletin(kestros::postrel::PSTBulletinPtr bulletin);

    bool hasReceivedReal() const { return realBulletinID.has_value(); }
    bool hasReceivedFake() const { return fakeBulletinID.has_value(); }
    double expiryDate() const { return createdDate + kExpirySeconds; }
    bool isReadyToFire() const { return !isWaitingForMatch || (realBulletin && fakeBulletin); }
    bool isReadyToWithdraw() const {
        return isWithdrawn && (!localSectionID || hasReceivedReal()) && (!mirroredSectionID || hasReceivedFake());
    }
    // Same sections and match identifier (an absent one equals nothing), bulletin identifiers both
    // absent or equal.
    bool isEqual(const WLXBulletinDeduplicatorItem& other) const;
    std::string description() const;
};

class WLXBulletinDeduplicating {
public:
    using FireHandler = std::function<void(const WLXBulletinDeduplicatorItem& item)>;
    virtual ~WLXBulletinDeduplicating() = default;
    // The handler runs on the main queue.
    virtual void setFireBulletinHandler(FireHandler handler) = 0;
    virtual void enqueueBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed,
                                 bool playLightsAndSirens) = 0;
    virtual void modifyBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) = 0;
    virtual void removeBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed) = 0;
    virtual std::optional<WLXBulletinDeduplicatorItem> itemForBulletin(
        const kestros::postrel::PSTBulletinPtr& bulletin) const = 0;
    virtual void reset() = 0;
};

}  // namespace whirlex
