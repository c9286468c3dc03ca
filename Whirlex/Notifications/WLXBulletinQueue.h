#pragma once

// The bulletins waiting to be shown as alerts. The bulletin alert provider enqueues into it and
// takes out one alert item at a time; taking out coalesces every waiting bulletin that belongs
// with the first one into the same alert. Used from the main queue; the array lives on the
// serial queue "WLXNotificationAlertProviderQueue".

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/postrel/Bulletin.h"

namespace whirlex {

struct WLXBulletinHolder {
    kestros::postrel::PSTBulletinPtr bulletin;
    bool shouldPlayLightsAndSirens = false;
    // "<WLXBulletinHolder %p> bulletin: %@".
    std::string description() const;
};

class WLXBulletinQueue;

// The alert item the delegate builds; the queue only hands it back.
using WLXBulletinQueueItem = std::shared_ptr<void>;

class WLXBulletinQueueDequeueDelegate {
public:
    virtual ~WLXBulletinQueueDequeueDelegate() = default;
    // After every enqueue, outside the access queue: arrange a later dequeue.
    virtual void scheduleDequeueFromQueue(WLXBulletinQueue& queue) = 0;
    // On the access queue; must not call the queue. Sets didCoalesce when the bulletins joined an
    // alert that already exists.
    virtual WLXBulletinQueueItem createItemForQueue(WLXBulletinQueue& queue,
                                                    const kestros::postrel::PSTBulletinPtr& seed,
                                                    const std::vector<kestros::postrel::PSTBulletinPtr>& additional,
                                                    bool playLightsAndSirens, bool* didCoalesce) = 0;
};

class WLXBulletinQueue {
public:
    static constexpr const char* kAccessQueueLabel = "WLXNotificationAlertProviderQueue";

    WLXBulletinQueue();

    void setDelegate(std::weak_ptr<WLXBulletinQueueDequeueDelegate> delegate) { delegate_ = std::move(delegate); }

    // Every operation but firstBulletin and indexOfBulletinOfBulletinID stops the process when
    // called on the access queue.
    void enqueueBulletin(kestros::postrel::PSTBulletinPtr bulletin, bool playLightsAndSirens);
    void enqueueBulletins(const std::vector<kestros::postrel::PSTBulletinPtr>& bulletins, bool playLightsAndSirens);
    // Null when nothing waits (didCoalesce untouched, the delegate not asked).
    WLXBulletinQueueItem dequeueNextBulletinAlertItemAndDidCoalesce(bool* didCoalesce);
    // Later, but before any later synchronous operation.
    void removeBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    void invalidateBulletinOfIDs(const std::set<std::string>& bulletinIDs);
    bool hasBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    bool isEmpty();
    // The first holder of the same bulletin identifier takes the new bulletin, keeping its flag.
    bool replaceBulletin(kestros::postrel::PSTBulletinPtr bulletin);
    kestros::postrel::PSTBulletinPtr firstBulletin();
    void purge();
    // On the access queue; npos when no holder has it.
    size_t indexOfBulletinOfBulletinID(const std::string& bulletinID) const;

    const kestros::dispatch::QueuePtr& accessQueue() const { return accessQueue_; }

private:
    void assertNotOnAccessQueue() const;
    void removeFirstWithID(const std::string& bulletinID);

    std::vector<WLXBulletinHolder> bulletinQueue_;
    kestros::dispatch::QueuePtr accessQueue_;
    std::weak_ptr<WLXBulletinQueueDequeueDelegate> delegate_;
};

}  // namespace whirlex
