#pragma once

// The bulletin manager's side of the de-duplicator, which pairs a bulletin mirrored from the phone
// (the fake) with the same bulletin posted on the watch (the real one) and fires each pair once.
// The manager passes bulletins in and is called back with a copy of the item that fired.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kestros/postrel/Bulletin.h"

namespace whirlex {

struct WLXBulletinDeduplicatorItem {
    kestros::postrel::PSTBulletinPtr realBulletin;
    kestros::postrel::PSTBulletinPtr fakeBulletin;
    std::string localSectionID;
    std::string mirroredSectionID;
    uint64_t feed = 0;
    bool shouldPlayLightsAndSirens = false;
    bool isWithdrawn = false;
    // Still waiting for its twin: when it fires so, the wait ran out.
    bool isWaitingForMatch = false;
    bool isReadyToFire = false;
    bool realBulletinHasFired = false;
    bool fakeBulletinHasFired = false;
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

// Fires every bulletin at once as a real one that needs no match: what the shell uses until
// mirrored bulletins are paired.
class WLXUnpairedBulletinDeduplicator : public WLXBulletinDeduplicating {
public:
    void setFireBulletinHandler(FireHandler handler) override { handler_ = std::move(handler); }
    void enqueueBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed,
                         bool playLightsAndSirens) override;
    void modifyBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) override;
    void removeBulletin(const kestros::postrel::PSTBulletinPtr& bulletin, uint64_t feed) override;
    std::optional<WLXBulletinDeduplicatorItem> itemForBulletin(
        const kestros::postrel::PSTBulletinPtr& bulletin) const override;
    void reset() override { items_.clear(); }

private:
    FireHandler handler_;
    std::map<std::string, WLXBulletinDeduplicatorItem> items_;
};

}  // namespace whirlex
