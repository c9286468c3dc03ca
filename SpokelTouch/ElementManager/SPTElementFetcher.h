#pragma once

// The element fetcher: finds the next or previous element that passes a test, counts the
// elements that pass one, and retrieves every element of the screen, for the element manager,
// without blocking it. It keeps a small window of elements around the focus (the cache), fills
// and slides it on its own filler thread (priority 62), and numbers every search and count with a
// generation so that cancelled work never reports. Elements inside an opaque provider (a
// container that hands out its children one at a time) are searched through the provider.
//
// Results go to the delegate on the filler thread (on the caller's thread for synchronous
// searches and for the first retrieval report).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/accessibility/SRThread.h"
#include "kestros/dispatch/Queue.h"

#include "SpokelTouch/Input/SPTEvent.h"

namespace spokeltouch {

class SPTElement;
using SPTElementPtr = std::shared_ptr<SPTElement>;

inline constexpr int32_t kSPTDirectionNext = 1;
inline constexpr int32_t kSPTDirectionPrevious = 2;
// What a count reports when it ran out of time.
inline constexpr int32_t kSPTElementCountTimedOut = 2147483647;
inline constexpr const char* kSPTSearchGenerationQueueLabel = "SearchGenerationQueue";
inline constexpr const char* kSPTCountGenerationQueueLabel = "CountGenerationQueue";
inline constexpr int kSPTElementFetcherThreadPriority = 62;

class SPTElementFetchDelegateProtocol {
public:
    virtual ~SPTElementFetchDelegateProtocol() = default;
    // Exactly once per search that was not cancelled; nullptr when nothing matched.
    virtual void elementFetchFoundElement(SPTElementPtr element, bool needsForceCacheUpdate) = 0;
    // A copy of the cache; nullptr entries are the end markers (nothing before / after).
    virtual void elementsRetrieved(std::vector<SPTElementPtr> elements, bool finished) = 0;
    // kSPTElementCountTimedOut when the count gave up after 1.1 s.
    virtual void elementsCounted(int32_t count) = 0;
    // The cached elements that allow direct interaction, none when there is none.
    virtual void elementFetchFoundDirectTouchElements(std::optional<std::vector<SPTElementPtr>> elements) = 0;
    virtual void didSearchForOpaqueElement() = 0;
};

using SPTElementMatchBlock = std::function<bool(const SPTElementPtr& element)>;

class SPTElementFetcher : public std::enable_shared_from_this<SPTElementFetcher> {
public:
    static std::shared_ptr<SPTElementFetcher> create();
    ~SPTElementFetcher();  // invalidates the filler thread

    SPTElementFetcher(const SPTElementFetcher&) = delete;
    SPTElementFetcher& operator=(const SPTElementFetcher&) = delete;

    // Not owned.
    void setDelegate(std::weak_ptr<SPTElementFetchDelegateProtocol> delegate);
    std::shared_ptr<SPTElementFetchDelegateProtocol> delegate() const;

    // Queues a slide of the window around a cache-keeping copy of the element. A newer slide,
    // search, count or retrieval drops it while it waits; it never drops one of those.
    void updateCacheWithElement(const SPTElementPtr& element);
    // Queues emptying the cache (no mask), so the next search fetches fresh elements.
    void forceUpdate();

    // Returns at once; answers once through elementFetchFoundElement unless cancelled or
    // superseded by a newer search (only the newest request answers). direction
    // kSPTDirectionNext or kSPTDirectionPrevious; opaqueMatchTraits filters opaque providers'
    // children (all ones: providers are not searched into while walking).
    void searchForElementInDirection(int32_t direction, const SPTElementPtr& fromElement, bool needsForceCacheUpdate,
                                     SPTElementMatchBlock matchBlock, uint64_t opaqueMatchTraits);
    void searchForElementInDirection(int32_t direction, const SPTElementPtr& fromElement,
                                     SPTElementMatchBlock matchBlock, uint64_t opaqueMatchTraits);
    // Synchronously marks the current search generation cancelled; stops a running retrieval.
    void cancelPreviousSearch();

    // Returns at once; reports elementsCounted unless cancelled.
    void countElementsMatchingBlock(SPTElementMatchBlock matchBlock);
    void cancelPreviousCount();

    // Ignored while a retrieval runs; reports the growing cache after each 300-element step.
    void retrieveElementsWithElement(const SPTElementPtr& element);

    // The cache becomes: end marker, the elements, end marker.
    void fillCacheWithElements(const std::vector<SPTElementPtr>& elements);

    bool shouldPerformSearchSynchronously() const;
    void setShouldPerformSearchSynchronously(bool synchronously);

    // Tests and inspection.
    std::vector<SPTElementPtr> elementCacheSnapshot() const;
    bool retrievingAllElements() const;
    uint32_t cacheSize() const;
    const kestros::accessibility::SRWorkerThreadPtr& fillerThread() const { return fillerThread_; }
    void waitUntilIdle() const;

    struct SearchRequest;

private:
    SPTElementFetcher();
    void start();

    // Filler-thread steps.
    void updateCacheWithElementOnThread(const SPTElementPtr& element);
    void forceUpdateOnThread();
    void searchStep(const std::shared_ptr<SearchRequest>& request, SPTElementPtr fromElement,
                    SPTElementPtr opaqueParent);
    void countStep(const SPTElementMatchBlock& matchBlock, uint64_t generation);
    void retrieveStep(const SPTElementPtr& element);
    SPTElementPtr handleOpaqueSearch(int32_t direction, const SPTElementPtr& opaqueParent,
                                     const SPTElementPtr& fromElement, uint64_t searchTraits,
                                     bool* shouldRetryWithHitTest);
    SPTElementPtr hitTestedElement(const SPTElementPtr& originalElement, const SPTPoint& hitTestPoint,
                                   const SPTElementPtr& opaqueParent);
    // continuation: a step of a request already running (posted without a mask, see the .cpp).
    void startSearch(int32_t direction, const SPTElementPtr& fromElement, bool needsForceCacheUpdate,
                     SPTElementMatchBlock matchBlock, uint64_t opaqueMatchTraits, uint64_t generation,
                     bool hitTestRestartUsed, bool continuation);
    // Cancelled, or superseded by a newer search.
    bool wasStoppedWithSearchGeneration(uint64_t generation) const;
    bool wasCanceledWithCountGeneration(uint64_t generation) const;
    void informDelegateOfRetrieveElements(bool finished);
    // Queues the first step of a search, count or retrieval: it drops the waiting steps of
    // those and the waiting slides of the window.
    void performFillerStep(std::function<void()> step);

    kestros::accessibility::SRWorkerThreadPtr fillerThread_;
    std::weak_ptr<SPTElementFetchDelegateProtocol> delegate_;
    mutable std::mutex delegateMutex_;

    mutable std::recursive_mutex cacheLock_;
    std::vector<SPTElementPtr> elementCache_;  // nullptr = end marker

    kestros::dispatch::QueuePtr searchGenerationQueue_;
    kestros::dispatch::QueuePtr countGenerationQueue_;
    uint64_t canceledSearchGeneration_ = 0;  // only on searchGenerationQueue_
    uint64_t currentSearchGeneration_ = 0;
    uint64_t canceledCountGeneration_ = 0;   // only on countGenerationQueue_
    uint64_t currentCountGeneration_ = 0;

    std::atomic<uint32_t> cacheSize_{5};
    std::atomic<int32_t> cacheBufferEdge_{2};
    std::atomic<bool> retrievingAllElements_{false};
    std::atomic<bool> shouldPerformSearchSynchronously_{false};
};

}  // namespace spokeltouch
