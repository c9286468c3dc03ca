/*
 * Keeps waiting bulletins in arrival order and turns the front one, plus the later ones that
 * coalesce with it, into a single item built by the delegate. The methods reach the array through
 * blocks on one serial queue. Enqueuing, dequeuing and queries wait for their block, while
 * removals by identifier are posted and return at once; serial order lets a later waiting call see
 * their effect.
 */
#include "Whirlex/Notifications/WLXBulletinQueue.h"

#include <fmt/format.h>

#include "Whirlex/Notifications/WLXBulletinCategories.h"
#include "kestros/base/Assert.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::postrel::PSTBulletinPtr;

std::string WLXBulletinHolder::description() const {
    return fmt::format("<WLXBulletinHolder {}> bulletin: {}", static_cast<const void*>(this),
                       bulletin ? kestros::postrel::description(*bulletin) : std::string("(null)"));
}

WLXBulletinQueue::WLXBulletinQueue() : accessQueue_(kestros::dispatch::Queue::createSerial(kAccessQueueLabel)) {}

// A sync onto the serial queue from one of its own blocks would wait for itself forever, so this
// stops such a call first.
void WLXBulletinQueue::assertNotOnAccessQueue() const {
    if (accessQueue_->isCurrent())
        kestros::assertionFailure("bulletin queue used from its own access queue", __FILE__, __LINE__);
}

void WLXBulletinQueue::enqueueBulletin(PSTBulletinPtr bulletin, bool playLightsAndSirens) {
    enqueueBulletins({std::move(bulletin)}, playLightsAndSirens);
}

void WLXBulletinQueue::enqueueBulletins(const std::vector<PSTBulletinPtr>& bulletins, bool playLightsAndSirens) {
    assertNotOnAccessQueue();
    accessQueue_->sync([&] {
        // Null bulletins are dropped here because the dequeue and the identifier search
        // dereference every holder's bulletin unchecked.
        for (const auto& b : bulletins)
            if (b) bulletinQueue_.push_back({b, playLightsAndSirens});
    });
    // Runs after the sync has returned, so the delegate is free to call back into the queue.
    if (auto d = delegate_.lock()) d->scheduleDequeueFromQueue(*this);
}

// With A, B, A2 waiting and A2 coalescing with A, the delegate gets seed A and additional {A2},
// and B becomes the front. The lights-and-sirens flag is set if A or A2 had it. Matching is
// against the seed alone, not against bulletins already gathered.
WLXBulletinQueueItem WLXBulletinQueue::dequeueNextBulletinAlertItemAndDidCoalesce(bool* didCoalesce) {
    assertNotOnAccessQueue();
    WLXBulletinQueueItem item;
    accessQueue_->sync([&] {
        if (bulletinQueue_.empty()) return;
        const PSTBulletinPtr seed = bulletinQueue_.front().bulletin;
        bool play = bulletinQueue_.front().shouldPlayLightsAndSirens;
        std::vector<PSTBulletinPtr> additional;
        // Starts past the seed. After an erase the next holder slides into position i, so i
        // advances only when nothing was taken out.
        for (size_t i = 1; i < bulletinQueue_.size();) {
            if (WLXBulletinShouldCoalesceWithBulletin(*bulletinQueue_[i].bulletin, *seed)) {
                if (!play) play = bulletinQueue_[i].shouldPlayLightsAndSirens;
                additional.push_back(bulletinQueue_[i].bulletin);
                bulletinQueue_.erase(bulletinQueue_.begin() + ptrdiff_t(i));
            } else {
                ++i;
            }
        }
        if (auto d = delegate_.lock()) item = d->createItemForQueue(*this, seed, additional, play, didCoalesce);
        // The seed leaves last, so firstBulletin still returns it while the delegate builds the
        // item.
        bulletinQueue_.erase(bulletinQueue_.begin());
    });
    return item;
}

size_t WLXBulletinQueue::indexOfBulletinOfBulletinID(const std::string& bulletinID) const {
    for (size_t i = 0; i < bulletinQueue_.size(); ++i)
        if (bulletinQueue_[i].bulletin->bulletinID == bulletinID) return i;
    return std::string::npos;
}

// Must run on the access queue, since the search and the erase have to see the same array. An
// unknown identifier changes nothing.
void WLXBulletinQueue::removeFirstWithID(const std::string& bulletinID) {
    if (size_t i = indexOfBulletinOfBulletinID(bulletinID); i != std::string::npos)
        bulletinQueue_.erase(bulletinQueue_.begin() + ptrdiff_t(i));
}

void WLXBulletinQueue::removeBulletin(const PSTBulletinPtr& bulletin) {
    assertNotOnAccessQueue();
    if (!bulletin) return;
    // The identifier is copied into the block, which may run after the caller has let go of the
    // bulletin.
    accessQueue_->async([this, id = bulletin->bulletinID] { removeFirstWithID(id); });
}

void WLXBulletinQueue::invalidateBulletinOfIDs(const std::set<std::string>& bulletinIDs) {
    assertNotOnAccessQueue();
    accessQueue_->async([this, bulletinIDs] {
        for (const auto& id : bulletinIDs) removeFirstWithID(id);
    });
}

bool WLXBulletinQueue::hasBulletin(const PSTBulletinPtr& bulletin) {
    assertNotOnAccessQueue();
    if (!bulletin) return false;
    bool found = false;
    accessQueue_->sync([&] { found = indexOfBulletinOfBulletinID(bulletin->bulletinID) != std::string::npos; });
    return found;
}

bool WLXBulletinQueue::isEmpty() {
    assertNotOnAccessQueue();
    bool empty = true;
    accessQueue_->sync([&] { empty = bulletinQueue_.empty(); });
    return empty;
}

bool WLXBulletinQueue::replaceBulletin(PSTBulletinPtr bulletin) {
    assertNotOnAccessQueue();
    if (!bulletin) return false;
    bool found = false;
    accessQueue_->sync([&] {
        size_t i = indexOfBulletinOfBulletinID(bulletin->bulletinID);
        if (i == std::string::npos) return;
        // The new holder is built, old flag included, before it is assigned, and the bulletin
        // keeps its place in line.
        bulletinQueue_[i] = {bulletin, bulletinQueue_[i].shouldPlayLightsAndSirens};
        found = true;
    });
    return found;
}

PSTBulletinPtr WLXBulletinQueue::firstBulletin() {
    PSTBulletinPtr first;
    auto read = [&] {
        if (!bulletinQueue_.empty()) first = bulletinQueue_.front().bulletin;
    };
    // Allowed from the access queue too (the delegate's item creation), where a sync would wait on itself.
    if (accessQueue_->isCurrent()) read();
    else accessQueue_->sync(read);
    return first;
}

void WLXBulletinQueue::purge() {
    assertNotOnAccessQueue();
    // Listing and clearing share one block, so the log names exactly the holders that are dropped.
    accessQueue_->sync([&] {
        std::string holders;
        for (const auto& h : bulletinQueue_) holders += (holders.empty() ? "" : ", ") + h.description();
        WLXLOG(kestros::wlx::WLXLogCategory::kBulletinBoard, 5,
               "Purging bulletin queue because alert manager purged its queue ({})", holders);
        bulletinQueue_.clear();
    });
}

}  // namespace whirlex
