/*
 * Matches incoming bulletins to items by section mapping and publisher match identifier, then
 * fires the item on the main queue or holds it in a wait queue served by a single one-shot timer.
 * A waiting item is released by its twin, by the timer or by the wrist notification. Items stay in
 * bulletinItems_ after firing, so that late twins, modifications and removals still find them,
 * until withdrawal, expiry, a store purge or a reset drops them. The unmatched store exists only
 * once a publication notification has been delivered, so code that uses it checks the pointer
 * first.
 */
#include "Whirlex/Notifications/WLXBulletinDeduplicator.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::postrel::PSTBulletin;
using kestros::postrel::PSTBulletinPtr;
using kestros::postrel::TidrelSectionMapping;
using Item = WLXBulletinDeduplicatorItem;

namespace {

constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kBulletinBoard;
// Feeds 2, 4 and 8: those on which a bulletin may light the screen and sound.
constexpr uint64_t kLightsAndSirensFeeds = 0xE;

// Wall-clock seconds, the scale on which createdDate and autoFireDate are kept.
double now() { return kestros::time::wallSeconds(); }
const char* yesNo(bool b) { return b ? "YES" : "NO"; }
// Bulletins are logged by identifiers only: their text never reaches a log.
std::string describe(const PSTBulletinPtr& b) { return b ? kestros::postrel::description(*b) : "(null)"; }
std::string describe(const std::optional<TidrelSectionMapping>& m) {
    if (!m) return "(null)";
    return fmt::format("<local: {} mirrored: {} universal: {}>", m->localSectionID, m->mirroredSectionID,
                       m->universalSectionID);
}
// An absent identifier matches nothing, not even another absent one, so an item without a
// publisherMatchID is never picked as a twin.
bool sameString(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }
bool sameString(const std::optional<std::string>& a, const std::string& b) { return a && *a == b; }

// The platform notification is registered once per process; every delivery reaches the
// de-duplicator of the process.
struct PublicationRegistration {
    // Guards token and target, which start(), the delivery handler and the singleton reset use.
    std::mutex m;
    int token = kestros::notify::NOTIFY_TOKEN_INVALID;
    // Weak, so that the registration does not keep a de-duplicator alive.
    std::weak_ptr<WLXBulletinDeduplicator> target;
};

PublicationRegistration& publication() {
    // Allocated once and never deleted, so a late delivery or reset still finds it.
    static PublicationRegistration* p = [] {
        auto* r = new PublicationRegistration;
        // Cancelling also returns the token to invalid, which lets the next start() register
        // again.
        kestros::registerSingletonReset([r] {
            std::lock_guard lock(r->m);
            if (r->token != kestros::notify::NOTIFY_TOKEN_INVALID) kestros::notify::notify_cancel(r->token);
            r->token = kestros::notify::NOTIFY_TOKEN_INVALID;
            r->target.reset();
        });
        return r;
    }();
    return *p;
}

}  // namespace

std::shared_ptr<WLXBulletinDeduplicator> WLXBulletinDeduplicator::create() { return create(Neighbours{}); }

std::shared_ptr<WLXBulletinDeduplicator> WLXBulletinDeduplicator::create(Neighbours neighbours) {
    // Built in two steps because start() calls shared_from_this(), which works only once a
    // shared_ptr owns the object; the constructor could not do it.
    std::shared_ptr<WLXBulletinDeduplicator> d(new WLXBulletinDeduplicator(std::move(neighbours)));
    d->start();
    return d;
}

WLXBulletinDeduplicator::WLXBulletinDeduplicator(Neighbours neighbours) : n_(std::move(neighbours)) {
    if (!n_.tidrelClient) n_.tidrelClient = &kestros::postrel::TidrelClient::shared();
    if (!n_.sectionIdentifierMapper) n_.sectionIdentifierMapper = &kestros::postrel::TidrelSectionIdentifierMapper::shared();
}

void WLXBulletinDeduplicator::start() {
    std::weak_ptr<WLXBulletinDeduplicator> weak = shared_from_this();
    onWristObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<WLXBulletinDeduplicator>(
        weak, kWLXUIOnWristStateDidChangeNotification, nullptr,
        [](WLXBulletinDeduplicator& self, const kestros::notify::Notification& n) { self.handleOnWristStateChanged(n); },
        kestros::dispatch::Queue::main());
    auto& reg = publication();
    std::lock_guard lock(reg.m);
    // One registration per process; a de-duplicator made after the first one has gone takes it.
    if (reg.target.expired()) reg.target = weak;
    // A valid token means that the handler is already in place. It looks the target up on each
    // delivery, so a new target needs no new registration.
    if (reg.token != kestros::notify::NOTIFY_TOKEN_INVALID) return;
    uint32_t status = kestros::notify::notify_register_dispatch(
        kestros::postrel::kPSTAllowPublicationNotification, &reg.token, kestros::dispatch::Queue::main(), [](int) {
            std::shared_ptr<WLXBulletinDeduplicator> target;
            {
                auto& r = publication();
                std::lock_guard l(r.m);
                // The lock covers only this lookup and is released before the load runs. The
                // strong pointer keeps the de-duplicator alive until the load is done.
                target = r.target.lock();
            }
            if (target) target->loadUnmatchedFakeBulletinsFromStore();
        });
    if (status != kestros::notify::NOTIFY_STATUS_OK) {
        // Marks the registration as absent, so a de-duplicator started later tries again.
        reg.token = kestros::notify::NOTIFY_TOKEN_INVALID;
        KESTROS_LOG(kestros::log::kErr, "Whirlex: cannot register for {} ({}); unmatched bulletins are not reloaded",
                    kestros::postrel::kPSTAllowPublicationNotification, status);
    }
}

WLXBulletinDeduplicator::~WLXBulletinDeduplicator() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(onWristObservation_);
    if (autoFireTimer_) autoFireTimer_->invalidate();
}

// --- enqueue ---

void WLXBulletinDeduplicator::enqueueBulletin(const PSTBulletinPtr& bulletin, uint64_t feed, bool play) {
    if (!bulletin) return;
    WLXLOG(kCategory, 5, "Attempting to enqueue bulletin: \n{}\nfeed: {}, shouldPlayLightsAndSirens: {}",
           describe(bulletin), feed, yesNo(play));
    auto item = updateItemForBulletin(bulletin, feed, play);
    // For example, a fake that comes at 100 is queued for 108. If its real twin comes at 103, the
    // same item stops waiting, leaves the queue and fires with both copies.
    if (item->isReadyToFire()) {
        WLXLOG(kCategory, 5, "Purging from the auto fire queue");
        // Must come before firing, or the timer would later release the same item again.
        removeItemFromAutofireQueue(item);
        WLXLOG(kCategory, 5, "Firing bulletins now!");
        fireItem(item);
    } else {
        WLXLOG(kCategory, 5, "Bulletin needs to be enqueued, so adding to autofire queue");
        enqueueItemInAutoFireQueue(item);
    }
    // Expiry has no timer of its own: old items are dropped when a bulletin is enqueued.
    purgeExpiredBulletins();
}

WLXBulletinDeduplicator::ItemPtr WLXBulletinDeduplicator::updateItemForBulletin(const PSTBulletinPtr& bulletin,
                                                                                uint64_t feed, bool play) {
    // The section decides the role: one mapped as mirrored makes the bulletin a fake, one mapped
    // as local makes it real, and an unmapped one makes it real with no twin. Each branch collects
    // its results in the locals above the item lookup, and these then overwrite the item, so
    // whatever should survive in an existing item has to be copied into them first.
    const PSTBulletin& b = *bulletin;
    const std::string& section = b.sectionID;
    WLXLOG(kCategory, 5, "Updating deduplicator item for bulletin: \n{}\nfeed: {}, shouldPlayLightsAndSirens: {}",
           describe(bulletin), feed, yesNo(play));
    auto mirrored = n_.sectionIdentifierMapper->mappingWithMirroredSectionID(section);
    auto local = n_.sectionIdentifierMapper->mappingWithLocalSectionID(section);
    WLXLOG(kCategory, 5, "Mirrored mapping: {}", describe(mirrored));
    WLXLOG(kCategory, 5, "Local mapping: {}", describe(local));

    ItemPtr candidate;
    PSTBulletinPtr real, fake;
    std::optional<std::string> localSection, mirroredSection, universalSection;
    bool waiting = false;
    // Returns the oldest match, since items are appended as they are made.
    auto first = [&](auto&& pred) -> ItemPtr {
        auto it = std::find_if(bulletinItems_.begin(), bulletinItems_.end(), [&](const ItemPtr& i) { return pred(*i); });
        return it == bulletinItems_.end() ? nullptr : *it;
    };
    if (mirrored) {
        // An item that has already taken a different fake is passed over. With fakes F1 and F2
        // under one match identifier, each gets its own item; a real R1 then joins the item of F1,
        // and R2, finding R1 there, joins that of F2.
        candidate = first([&](const Item& i) {
            return sameString(i.localSectionID, mirrored->localSectionID) && sameString(i.publisherMatchID, b.publisherMatchID) &&
                   (!i.hasReceivedFake() || sameString(i.fakeBulletinID, b.bulletinID));
        });
        WLXLOG(kCategory, 5, "Bulletin is fake; found existing real bulletin: {}",
               describe(candidate ? candidate->realBulletin : nullptr));
        real = candidate ? candidate->realBulletin : nullptr;
        fake = bulletin;
        localSection = mirrored->localSectionID;
        mirroredSection = section;
        universalSection = mirrored->universalSectionID;
        // Looks at the bulletin, not its identifier: a real copy that was received and then
        // cleared does not end the wait.
        waiting = !real;
    } else if (local) {
        candidate = first([&](const Item& i) {
            return sameString(i.mirroredSectionID, local->mirroredSectionID) && sameString(i.publisherMatchID, b.publisherMatchID) &&
                   (!i.hasReceivedReal() || sameString(i.realBulletinID, b.bulletinID));
        });
        WLXLOG(kCategory, 5, "Bulletin is real; found existing fake bulletin: {} hasFiredFake: {}",
               describe(candidate ? candidate->fakeBulletin : nullptr), yesNo(candidate && candidate->hasFiredFake));
        real = bulletin;
        fake = candidate ? candidate->fakeBulletin : nullptr;
        localSection = section;
        mirroredSection = local->mirroredSectionID;
        universalSection = local->universalSectionID;
        waiting = false;
        // The receipt is sent only for feeds in the mask: 8 & 0xE is 8 and sends one, 1 & 0xE is 0
        // and does not. It is also left out when the fake has fired but only its identifier
        // remains, as in an item loaded from the store.
        if ((feed & kLightsAndSirensFeeds) && !(candidate && !candidate->fakeBulletin && candidate->hasFiredFake)) {
            kestros::postrel::TidrelClient::LocalBulletinReceipt receipt;
            receipt.localSectionID = section;
            receipt.publisherMatchID = b.publisherMatchID;
            receipt.publishDate = WLXBulletinPublishDate(b);
            // The item's creation time is passed on only while the phone's copy is still held;
            // otherwise the field keeps its default.
            if (candidate && candidate->fakeBulletin) receipt.mirroredBulletinCreatedDate = candidate->createdDate;
            n_.tidrelClient->noteReceivedLocalBulletin(std::move(receipt));
        }
        // Matched now: the phone's copy no longer waits for a twin.
        if (candidate && candidate->hasReceivedFake() && unmatchedFakeBulletinStore_)
            unmatchedFakeBulletinStore_->removeItem(storeItemForFake(*candidate));
    } else {
        WLXLOG(kCategory, 5, "No need to dedupe; no mirrored or local mappings exist");
        // No lookup follows for an unmapped section: the bulletin gets a new item, which is ready
        // at once because waiting stays false.
        real = bulletin;
        localSection = section;
    }

    ItemPtr item = candidate;
    // The match identifier led to no item, but the bulletin's own identifier may, for instance
    // when its publisherMatchID has changed since it was enqueued for an earlier feed. Without
    // this step it would get a second item.
    if ((mirrored || local) && !item) {
        item = first([&](const Item& i) {
            return sameString(i.fakeBulletinID, b.bulletinID) || sameString(i.realBulletinID, b.bulletinID);
        });
        if (item) {
            WLXLOG(kCategory, 5, "Bulletin already exists!");
            // The stored copies are written back below, so here the bulletin passed in does not
            // replace the one held.
            real = item->realBulletin;
            fake = item->fakeBulletin;
            localSection = item->localSectionID;
            mirroredSection = item->mirroredSectionID;
        }
    }
    if (!item) {
        item = std::make_shared<Item>();
        item->createdDate = now();
        // Appending with the current time keeps the list in order of creation, which
        // purgeExpiredBulletins relies on to stop early.
        bulletinItems_.push_back(item);
        // Only a fake that opens a new item is stored. One that joins the item of its real twin
        // has nothing to wait for.
        if (fake && unmatchedFakeBulletinStore_)
            unmatchedFakeBulletinStore_->addItem(WLXUnmatchedFakeBulletinStoreItem::withBulletin(*fake));
    }
    // A null here clears the copy but keeps an identifier recorded earlier, so an item still knows
    // that it once received that copy.
    item->setRealBulletin(real);
    item->setFakeBulletin(fake);
    item->localSectionID = localSection;
    item->mirroredSectionID = mirroredSection;
    item->universalSectionID = universalSection;
    item->publisherMatchID = b.publisherMatchID;
    item->isWaitingForMatch = waiting;
    // Feeds add up over repeated calls: 2 and then 8 give 10. removeBulletin clears them bit by
    // bit.
    item->feed |= feed;
    // Once set it stays set, and a call for a feed outside the mask cannot set it.
    if (feed & kLightsAndSirensFeeds) item->shouldPlayLightsAndSirens = item->shouldPlayLightsAndSirens || play;
    return item;
}

// --- the auto-fire queue ---

bool WLXBulletinDeduplicator::isItemQueued(const Item& item) const {
    // Any entry with the same match identifier and one section in common counts, even if it is a
    // different item.
    return std::any_of(autofireQueue_.begin(), autofireQueue_.end(), [&](const ItemPtr& q) {
        return sameString(q->publisherMatchID, item.publisherMatchID) &&
               (sameString(q->mirroredSectionID, item.mirroredSectionID) || sameString(q->localSectionID, item.localSectionID));
    });
}

void WLXBulletinDeduplicator::enqueueItemInAutoFireQueue(const ItemPtr& item) {
    // Returning here keeps the first date, so enqueueing the same fake for another feed does not
    // prolong its wait.
    if (isItemQueued(*item)) {
        WLXLOG(kCategory, 5, "Item is already in autofire queue");
        return;
    }
    // The wait is the same for every item, so appending keeps the earliest date at the front and
    // one timer for the head is enough.
    item->autoFireDate = now() + kWaitSeconds;
    WLXLOG(kCategory, 5, "Bulletin will fire at {:.3f}", item->autoFireDate);
    autofireQueue_.push_back(item);
    startAutoFireTimer();
}

void WLXBulletinDeduplicator::startAutoFireTimer() {
    // A non-null pointer stands for a running timer, so a used one must be dropped through
    // cancelAutoFireTimer() before another can start.
    if (autoFireTimer_) {
        WLXLOG(kCategory, 5, "Auto fire timer already running");
        return;
    }
    WLXLOG(kCategory, 5, "Attempting to start auto fire timer");
    if (autofireQueue_.empty()) {
        WLXLOG(kCategory, 5, "Auto fire queue is empty");
        return;
    }
    const ItemPtr& head = autofireQueue_.front();
    WLXLOG(kCategory, 5, "Setting up auto fire timer to fire at {:.3f} for bulletin {}", head->autoFireDate,
           head->description());
    // A one-shot timer on the main queue; it may run up to the leeway late.
    autoFireTimer_ = std::make_shared<kestros::wlx::WLXPITimer>();
    autoFireTimer_->setLeeway(kTimerLeewaySeconds);
    autoFireTimer_->setServiceIdentifier(kTimerServiceIdentifier);
    // The de-duplicator owns the timer and the timer owns its callback, so a strong pointer in the
    // callback would form a cycle.
    std::weak_ptr<WLXBulletinDeduplicator> weak = shared_from_this();
    // The schedule takes a delay, not a date: a head due at 108 with the clock at 103 gives 5 s.
    // For an overdue head the delay is negative.
    autoFireTimer_->schedule(
        head->autoFireDate - now(), false,
        [weak](kestros::wlx::WLXPITimer&) {
            if (auto self = weak.lock()) self->handleAutoFireTimer();
        },
        kestros::dispatch::Queue::main());
}

void WLXBulletinDeduplicator::cancelAutoFireTimer() {
    if (autoFireTimer_) autoFireTimer_->invalidate();
    autoFireTimer_.reset();
}

void WLXBulletinDeduplicator::handleAutoFireTimer() {
    WLXLOG(kCategory, 5, "Auto fire timer has fired");
    // The used timer has to go first, or startAutoFireTimer() below would take it as still running
    // and leave the rest of the queue without one.
    cancelAutoFireTimer();
    if (autofireQueue_.empty()) {
        WLXLOG(kCategory, 5, "Timer fired but queue is empty");
        return;
    }
    // A copy of the pointer, so that the item outlives its removal from the queue.
    ItemPtr head = autofireQueue_.front();
    // Due when its date has come: a timer that runs exactly on time releases the item too.
    if (head->autoFireDate <= now()) {
        autofireQueue_.erase(autofireQueue_.begin());
        fireItem(head);
    } else {
        WLXLOG(kCategory, 5, "Timer fired but bulletin not yet due; must have been set for a bulletin that was removed");
    }
    // One run releases at most one item; the next head gets its own timer even if it is already
    // due. With heads due at 108 and 108.2 and a run at 108.4, the second follows through a new
    // timer with a delay of -0.2 s.
    startAutoFireTimer();
}

void WLXBulletinDeduplicator::removeItemFromAutofireQueue(const ItemPtr& item) {
    // Has to be found out before the erase changes the front.
    const bool wasHead = !autofireQueue_.empty() && autofireQueue_.front() == item;
    // The pointer test is needed because isEqual() is false for an item that lacks a section or
    // match identifier, even against itself.
    std::erase_if(autofireQueue_, [&](const ItemPtr& q) { return q == item || q->isEqual(*item); });
    // The running timer was set for the head's date, so it is replaced when that item leaves.
    // Removing a later entry does not disturb it.
    if (wasHead) {
        cancelAutoFireTimer();
        startAutoFireTimer();
    }
}

// --- firing ---

void WLXBulletinDeduplicator::fireItem(const ItemPtr& item) {
    std::weak_ptr<WLXBulletinDeduplicator> weak = shared_from_this();
    // Dispatched even when already on the main queue, so the handler runs after the current call
    // has returned. The block holds the item itself, which therefore outlives removal from the
    // lists, and the checks below see its state at the time the block runs.
    kestros::dispatch::Queue::main()->async([weak, item] {
        auto self = weak.lock();
        if (!self) return;
        WLXLOG(kCategory, 5, "Firing item: {}", item->description());
        // Stops a lone fake that was enqueued again for another feed. A fake that fired alone at
        // 108 and gets its real twin at 110 does pass, and the handler then sees both copies with
        // hasFiredFake set and hasFiredReal not.
        if (item->hasFiredFake && !item->realBulletin) {
            WLXLOG(kCategory, 5,
                   "Deduper is attempting to re-fire a fake bulletin that has already fired; we won't fire it");
            return;
        }
        if (item->hasFiredReal && !item->fakeBulletin) {
            WLXLOG(kCategory, 5,
                   "Deduper is attempting to re-fire a real bulletin that has already fired; we won't fire it");
            return;
        }
        if (self->fireBulletin_) {
            // The handler gets a snapshot, so calls it makes back into the de-duplicator do not
            // change its argument.
            Item copy = *item;
            self->fireBulletin_(copy);
        }
        // Set after the handler has run, so the flags it sees tell of earlier firings only. They
        // are set without a handler too.
        if (item->fakeBulletin) item->hasFiredFake = true;
        if (item->realBulletin) item->hasFiredReal = true;
    });
}

// --- modify and remove ---

WLXBulletinDeduplicator::ItemPtr WLXBulletinDeduplicator::findItemForBulletin(const PSTBulletin& bulletin) const {
    // Searches by recorded identifiers, so an item is found by either copy and even after its
    // bulletins were cleared.
    auto it = std::find_if(bulletinItems_.begin(), bulletinItems_.end(), [&](const ItemPtr& i) {
        return sameString(i->realBulletinID, bulletin.bulletinID) || sameString(i->fakeBulletinID, bulletin.bulletinID);
    });
    return it == bulletinItems_.end() ? nullptr : *it;
}

std::optional<Item> WLXBulletinDeduplicator::itemForBulletin(const PSTBulletinPtr& bulletin) const {
    if (!bulletin) return std::nullopt;
    auto item = findItemForBulletin(*bulletin);
    if (!item) return std::nullopt;
    return *item;
}

void WLXBulletinDeduplicator::modifyBulletin(const PSTBulletinPtr& bulletin) {
    if (!bulletin) return;
    WLXLOG(kCategory, 5, "Attempting to modify a bulletin: {}", describe(bulletin));
    auto item = findItemForBulletin(*bulletin);
    if (!item) {
        WLXLOG(kCategory, 5, "Ignoring modify for unknown bulletin");
        return;
    }
    // A withdrawn item has had its bulletins cleared, and replacing one would bring it back.
    if (item->isWithdrawn) {
        WLXLOG(kCategory, 5, "Ignoring modify for withdrawn bulletin");
        return;
    }
    // The section tells which copy is replaced; one that fits neither leaves the item as it is.
    // Nothing is fired or rescheduled here, so a waiting item later fires with the new bulletin.
    if (sameString(item->localSectionID, bulletin->sectionID)) {
        WLXLOG(kCategory, 5, "Replacing real bulletin");
        if (!item->hasFiredReal) WLXLOG(kCategory, 5, "We haven't fired this real bulletin yet");
        item->setRealBulletin(bulletin);
    } else if (sameString(item->mirroredSectionID, bulletin->sectionID)) {
        WLXLOG(kCategory, 5, "Replacing fake bulletin");
        if (!item->hasFiredFake) WLXLOG(kCategory, 5, "We haven't fired this fake bulletin yet");
        item->setFakeBulletin(bulletin);
    }
}

void WLXBulletinDeduplicator::removeBulletin(const PSTBulletinPtr& bulletin, uint64_t feed) {
    if (!bulletin) return;
    WLXLOG(kCategory, 5, "Attempting to remove a bulletin from feed {}\n{}", feed, describe(bulletin));
    auto item = findItemForBulletin(*bulletin);
    if (!item) {
        WLXLOG(kCategory, 5, "Cannot remove bulletin as it is unknown");
        return;
    }
    // With feeds 2 and 8 the value is 10: removing 2 leaves 8 and the item stays, and removing 8
    // leaves 0 and withdraws it.
    item->feed &= ~feed;
    if (item->feed) {
        WLXLOG(kCategory, 5, "Bulletin still due to fire on feed {}", item->feed);
        return;
    }
    WLXLOG(kCategory, 5, "Completely removing bulletin");
    // Withdrawal also ends the wait, so the timer no longer releases this item.
    removeItemFromAutofireQueue(item);
    item->isWithdrawn = true;
    // An unmapped bulletin expects no twin and is dropped at once. A mapped fake whose real copy
    // has not come is kept.
    if (item->isReadyToWithdraw()) {
        WLXLOG(kCategory, 5, "Bulletin(s) ready to withdraw, so we can really drop them");
        std::erase(bulletinItems_, item);
        return;
    }
    // The missing twin, when it comes, is matched to this item and cleared instead of shown.
    WLXLOG(kCategory, 5, "Not yet ready to withdraw bulletin, so we need to remember that it was cleared");
    // Records the withdrawal in the store too, so that an item loaded from the entry later starts
    // out withdrawn.
    if (item->hasReceivedFake() && unmatchedFakeBulletinStore_)
        unmatchedFakeBulletinStore_->setItemWithdrawn(storeItemForFake(*item));
    // Only the bulletins go. The identifiers stay, which is how the item still recognises its
    // missing twin.
    item->setRealBulletin(nullptr);
    item->setFakeBulletin(nullptr);
}

std::vector<Item> WLXBulletinDeduplicator::bulletinItems() const {
    std::vector<Item> out;
    for (const auto& i : bulletinItems_) out.push_back(*i);
    return out;
}

std::vector<Item> WLXBulletinDeduplicator::autofireQueue() const {
    std::vector<Item> out;
    for (const auto& i : autofireQueue_) out.push_back(*i);
    return out;
}

void WLXBulletinDeduplicator::reset() {
    // The fire handler and the notification registrations are left in place, so bulletins can be
    // enqueued again straight away.
    bulletinItems_.clear();
    autofireQueue_.clear();
    cancelAutoFireTimer();
    if (unmatchedFakeBulletinStore_) unmatchedFakeBulletinStore_->reset();
}

// --- expiry and the unmatched store ---

WLXUnmatchedFakeBulletinStoreItemPtr WLXBulletinDeduplicator::storeItemForFake(const Item& item) {
    auto entry = std::make_shared<WLXUnmatchedFakeBulletinStoreItem>();
    entry->publisherMatchID = item.publisherMatchID;
    entry->mirroredSectionID = item.mirroredSectionID;
    entry->bulletinID = item.fakeBulletinID;
    return entry;
}

void WLXBulletinDeduplicator::purgeExpiredBulletins() {
    const double at = now();
    size_t expired = 0;
    std::string described;
    for (const auto& item : bulletinItems_) {
        // Items are in order of creation, so the first one not yet expired ends the search. An
        // item made at 1000 expires at 605800 and is still kept at exactly that second.
        if (item->expiryDate() >= at) break;
        // The stored entry goes as well, or the next load would bring the expired item back.
        if (item->hasReceivedFake() && unmatchedFakeBulletinStore_)
            unmatchedFakeBulletinStore_->removeItem(storeItemForFake(*item));
        described += (expired ? ", " : "") + item->description();
        ++expired;
    }
    if (!expired) return;
    WLXLOG(kCategory, 5, "Purging expired items from deduplicator: ({})", described);
    // The loop counted an unbroken run from the front, so erasing that many leading items removes
    // just the expired ones.
    bulletinItems_.erase(bulletinItems_.begin(), bulletinItems_.begin() + static_cast<std::ptrdiff_t>(expired));
}

void WLXBulletinDeduplicator::loadUnmatchedFakeBulletinsFromStore() {
    if (!unmatchedFakeBulletinStore_) {
        unmatchedFakeBulletinStore_ = WLXUnmatchedFakeBulletinStore::create();
        // Set before observing starts, so that the first update is already recognised by
        // observedChanged().
        observedStore_ = unmatchedFakeBulletinStore_.get();
        unmatchedFakeBulletinStore_->addObserver(shared_from_this());
    }
    for (const auto& entry : unmatchedFakeBulletinStore_->allItems()) {
        // A later delivery finds the entries it loaded before: one item per fake, so that a
        // second copy cannot swallow a later bulletin with the same match identifier.
        bool known = std::any_of(bulletinItems_.begin(), bulletinItems_.end(), [&](const ItemPtr& i) {
            return sameString(i->mirroredSectionID, entry->mirroredSectionID) &&
                   sameString(i->publisherMatchID, entry->publisherMatchID) &&
                   sameString(i->fakeBulletinID, entry->bulletinID);
        });
        if (known) continue;
        auto item = std::make_shared<Item>();
        // The load time, not that of the fake itself: it keeps the list in order of creation and
        // starts a full expiry period.
        item->createdDate = now();
        // The entry stands for a fake that has already been released, so there is an identifier
        // but no bulletin. A real twin that arrives joins this item, and the handler can tell from
        // this flag that the fake came earlier.
        item->hasFiredFake = true;
        item->fakeBulletinID = entry->bulletinID;
        item->isWithdrawn = entry->isWithdrawn;
        item->mirroredSectionID = entry->mirroredSectionID;
        item->publisherMatchID = entry->publisherMatchID;
        if (entry->mirroredSectionID) {
            // Without the local section a withdrawn item would count as expecting no real copy,
            // and a fake could not be matched to it by section.
            if (auto m = n_.sectionIdentifierMapper->mappingWithMirroredSectionID(*entry->mirroredSectionID)) {
                item->localSectionID = m->localSectionID;
                item->universalSectionID = m->universalSectionID;
            }
        }
        bulletinItems_.push_back(std::move(item));
    }
}

void WLXBulletinDeduplicator::observedChanged(const void* observable, const kestros::wlx::WLXObservableUpdate& what) {
    // The address is only compared, never followed.
    if (!observable || observable != observedStore_.load()) return;
    // Updates of other kinds give null here and are ignored.
    auto* purge = dynamic_cast<const WLXUnmatchedFakeBulletinStoreUpdatePurge*>(&what);
    if (!purge || purge->purgedItems().empty()) return;
    // weak_from_this() gives an empty pointer during destruction, where shared_from_this() would
    // throw.
    std::weak_ptr<WLXBulletinDeduplicator> weak = weak_from_this();
    // The items belong to the main queue, so the work moves there. The list is copied because the
    // update is only borrowed for this call.
    kestros::dispatch::Queue::main()->async([weak, purged = purge->purgedItems()] {
        if (auto self = weak.lock()) self->handleStorePurge(purged);
    });
}

void WLXBulletinDeduplicator::handleStorePurge(const std::vector<WLXUnmatchedFakeBulletinStoreItemPtr>& purged) {
    // The fake's identifier is not compared, so all items with that section and match identifier
    // go. One still in the auto-fire queue is held there too and fires as planned.
    std::erase_if(bulletinItems_, [&](const ItemPtr& i) {
        return std::any_of(purged.begin(), purged.end(), [&](const WLXUnmatchedFakeBulletinStoreItemPtr& p) {
            return sameString(i->mirroredSectionID, p->mirroredSectionID) && sameString(i->publisherMatchID, p->publisherMatchID);
        });
    });
}

// --- the wrist ---

void WLXBulletinDeduplicator::handleOnWristStateChanged(const kestros::notify::Notification& notification) {
    // Delivered on the main queue. Anything but on the wrist: nobody waits for a twin now.
    if (notification.userInfo.getInt("state").value_or(0) == 1) return;
    // A notification without a state counts as 0 and so also gets here.
    WLXLOG(kCategory, 5, "Firing all pended bulletins!");
    cancelAutoFireTimer();
    // The queue is taken over whole and then cleared explicitly, since a moved-from vector has no
    // guaranteed content. The items fire in the order they were queued, still marked as waiting.
    auto queued = std::move(autofireQueue_);
    autofireQueue_.clear();
    for (const auto& item : queued) fireItem(item);
}

}  // namespace whirlex
