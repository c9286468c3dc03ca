#include "SpokelTouch/ElementManager/SPTElementFetcher.h"

#include <algorithm>
#include <deque>
#include <functional>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/time/Clock.h"

#include "SpokelTouch/Elements/SPTElement.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

constexpr uint32_t kSearchCacheSize = 5;
constexpr int32_t kSearchCacheBufferEdge = 2;
constexpr uint32_t kCountCacheSize = 1000;
// Searches, counts and retrievals drop each other's waiting calls.
constexpr uint32_t kFillerCancelMask = 1;
// Slides of the window drop only each other: the found handler's slide after a flick must never
// drop the search of the next flick (or a count) waiting behind it. Those drop waiting slides
// themselves (they slide the window as they need it).
constexpr uint32_t kCacheUpdateCancelMask = 2;
constexpr uint32_t kRetrieveStepCount = 300;
constexpr double kRetrieveStepDelay = 0.25;
constexpr int64_t kCountTimeLimitNanoseconds = 1'100'000'000;
constexpr size_t kCountTimeCheckInterval = 50;
// A provider that keeps answering spacers is not followed further than this.
constexpr int kMaxSpacerSkips = 1000;

using SRCall = std::function<void()>;
// The continuations of the synchronous search running on this thread, if one runs.
thread_local std::deque<SRCall>* tSynchronousSteps = nullptr;

bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return *a == *b;
}

// Screen coordinates of a point in the element's window.
SPTPoint toScreen(const SPTElementPtr& element, SPTPoint point) {
    if (auto systemWide = SPTElement::systemWideElement())
        return systemWide->convertPointFromContextId(point, element->windowContextId());
    return point;
}

bool rectContains(const SPTRect& rect, SPTPoint p) {
    return p.x >= rect.x && p.y >= rect.y && p.x <= rect.maxX() && p.y <= rect.maxY();
}

}  // namespace

// One request of the element manager, carried through the continuations it causes.
struct SPTElementFetcher::SearchRequest {
    int32_t direction = kSPTDirectionNext;
    bool needsForceCacheUpdate = false;
    SPTElementMatchBlock matchBlock;
    uint64_t opaqueMatchTraits = 0;
    uint64_t generation = 0;
    SPTPoint hitTestPoint;
    // A search restarted from a hit test is not restarted from one again: two overlapping
    // elements that hit each other would otherwise make searches ping-pong for ever.
    bool hitTestRestartUsed = false;
};

std::shared_ptr<SPTElementFetcher> SPTElementFetcher::create() {
    std::shared_ptr<SPTElementFetcher> fetcher(new SPTElementFetcher());
    fetcher->start();
    return fetcher;
}

SPTElementFetcher::SPTElementFetcher()
    : fillerThread_(ax::SRWorkerThread::create("SPTElementFetcher")),
      searchGenerationQueue_(kestros::dispatch::Queue::createSerial(kSPTSearchGenerationQueueLabel)),
      countGenerationQueue_(kestros::dispatch::Queue::createSerial(kSPTCountGenerationQueueLabel)) {
    elementCache_.reserve(kSearchCacheSize + 1);
}

void SPTElementFetcher::start() {
    // Searches answer gestures: the filler thread runs above the manager's own thread.
    fillerThread_->setPriority(kSPTElementFetcherThreadPriority);
}

SPTElementFetcher::~SPTElementFetcher() {
    fillerThread_->invalidate();
    std::lock_guard lock(cacheLock_);
    elementCache_.clear();
}

void SPTElementFetcher::setDelegate(std::weak_ptr<SPTElementFetchDelegateProtocol> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<SPTElementFetchDelegateProtocol> SPTElementFetcher::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

bool SPTElementFetcher::shouldPerformSearchSynchronously() const { return shouldPerformSearchSynchronously_.load(); }
void SPTElementFetcher::setShouldPerformSearchSynchronously(bool s) { shouldPerformSearchSynchronously_ = s; }

std::vector<SPTElementPtr> SPTElementFetcher::elementCacheSnapshot() const {
    std::lock_guard lock(cacheLock_);
    return elementCache_;
}

bool SPTElementFetcher::retrievingAllElements() const { return retrievingAllElements_.load(); }
uint32_t SPTElementFetcher::cacheSize() const { return cacheSize_.load(); }
void SPTElementFetcher::waitUntilIdle() const { fillerThread_->waitUntilIdle(); }

void SPTElementFetcher::performFillerStep(std::function<void()> step) {
    fillerThread_->cancelCalls(kCacheUpdateCancelMask);
    fillerThread_->perform(std::move(step), kFillerCancelMask);
}

// ---- the cache -----------------------------------------------------------------------------------

void SPTElementFetcher::updateCacheWithElement(const SPTElementPtr& element) {
    cacheSize_ = kSearchCacheSize;
    cacheBufferEdge_ = kSearchCacheBufferEdge;
    SPTElementPtr copy = element ? element->copyWithCache() : nullptr;
    std::weak_ptr<SPTElementFetcher> weak = weak_from_this();
    fillerThread_->perform(
        [weak, copy] {
            if (auto self = weak.lock()) self->updateCacheWithElementOnThread(copy);
        },
        kCacheUpdateCancelMask);
}

void SPTElementFetcher::forceUpdate() {
    std::weak_ptr<SPTElementFetcher> weak = weak_from_this();
    fillerThread_->perform([weak] {
        if (auto self = weak.lock()) self->forceUpdateOnThread();
    });
}

void SPTElementFetcher::forceUpdateOnThread() {
    std::lock_guard lock(cacheLock_);
    elementCache_.clear();
}

void SPTElementFetcher::fillCacheWithElements(const std::vector<SPTElementPtr>& elements) {
    std::lock_guard lock(cacheLock_);
    elementCache_.clear();
    elementCache_.push_back(nullptr);
    elementCache_.insert(elementCache_.end(), elements.begin(), elements.end());
    elementCache_.push_back(nullptr);
}

void SPTElementFetcher::updateCacheWithElementOnThread(const SPTElementPtr& element) {
    std::optional<std::vector<SPTElementPtr>> directTouch;
    {
        std::lock_guard lock(cacheLock_);
        if (!element) {
            elementCache_.clear();
        } else if (element->opaqueParent()) {
            // Children of a provider are not in reading order: the provider itself stays cached.
            return;
        } else {
            const size_t size = cacheSize_.load();
            const int64_t h = static_cast<int64_t>(size / 2);
            const int64_t edge = cacheBufferEdge_.load();
            auto& cache = elementCache_;
            int64_t index = -1;
            for (size_t i = 0; i < cache.size(); ++i) {
                if (sameElement(cache[i], element)) {
                    index = static_cast<int64_t>(i);
                    break;
                }
            }
            const int64_t count = static_cast<int64_t>(cache.size());
            const SPTElementPtr first = cache.empty() ? nullptr : cache.front();
            const SPTElementPtr last = cache.empty() ? nullptr : cache.back();

            auto append = [&](const SPTElementPtr& from, int64_t wanted) {
                if (wanted <= 0) return;
                auto got = from->elementsInDirection(kSPTDirectionNext, static_cast<uint32_t>(wanted));
                cache.insert(cache.end(), got.begin(), got.end());
                if (cache.size() > size) cache.erase(cache.begin(), cache.begin() + static_cast<std::ptrdiff_t>(cache.size() - size));
                if (static_cast<int64_t>(got.size()) < wanted) cache.push_back(nullptr);
            };
            auto prepend = [&](const SPTElementPtr& from, int64_t wanted) {
                if (wanted <= 0) return;
                auto got = from->elementsInDirection(kSPTDirectionPrevious, static_cast<uint32_t>(wanted));
                // Nearest first from the element: the nearest goes next to it.
                cache.insert(cache.begin(), got.rbegin(), got.rend());
                if (cache.size() > size) cache.resize(size);
                if (static_cast<int64_t>(got.size()) < wanted) cache.insert(cache.begin(), nullptr);
            };

            if (index < 0) {
                cache.clear();
                cache.push_back(element);
                append(element, h);
                prepend(element, h);
            } else if (index < edge && first) {
                prepend(first, h - index);
            } else if (index > count - edge && last) {
                append(last, index + h - count);
            }
        }
        std::vector<SPTElementPtr> found;
        for (const auto& entry : elementCache_)
            if (entry && entry->doesHaveTraits(ax::kAXTraitAllowsDirectInteraction)) found.push_back(entry);
        if (!found.empty()) directTouch = std::move(found);
    }
    if (auto d = delegate()) d->elementFetchFoundDirectTouchElements(std::move(directTouch));
}

// ---- searching -----------------------------------------------------------------------------------

// A search step stops when its generation was cancelled or a newer search started: only the newest
// request answers. A continuation takes the newest generation, so a request's own continuation
// goes on.
bool SPTElementFetcher::wasStoppedWithSearchGeneration(uint64_t generation) const {
    return searchGenerationQueue_->syncValue(
        [&] { return canceledSearchGeneration_ >= generation || currentSearchGeneration_ > generation; });
}

bool SPTElementFetcher::wasCanceledWithCountGeneration(uint64_t generation) const {
    return countGenerationQueue_->syncValue([&] { return canceledCountGeneration_ >= generation; });
}

void SPTElementFetcher::cancelPreviousSearch() {
    searchGenerationQueue_->sync([&] { canceledSearchGeneration_ = currentSearchGeneration_; });
    retrievingAllElements_ = false;
}

void SPTElementFetcher::cancelPreviousCount() {
    countGenerationQueue_->sync([&] { canceledCountGeneration_ = currentCountGeneration_; });
}

void SPTElementFetcher::searchForElementInDirection(int32_t direction, const SPTElementPtr& fromElement,
                                                    SPTElementMatchBlock matchBlock, uint64_t opaqueMatchTraits) {
    searchForElementInDirection(direction, fromElement, false, std::move(matchBlock), opaqueMatchTraits);
}

void SPTElementFetcher::searchForElementInDirection(int32_t direction, const SPTElementPtr& fromElement,
                                                    bool needsForceCacheUpdate, SPTElementMatchBlock matchBlock,
                                                    uint64_t opaqueMatchTraits) {
    const uint64_t generation = searchGenerationQueue_->syncValue([&] { return ++currentSearchGeneration_; });
    startSearch(direction, fromElement, needsForceCacheUpdate, std::move(matchBlock), opaqueMatchTraits, generation,
                false, false);
}

void SPTElementFetcher::startSearch(int32_t direction, const SPTElementPtr& fromElement, bool needsForceCacheUpdate,
                                    SPTElementMatchBlock matchBlock, uint64_t opaqueMatchTraits, uint64_t generation,
                                    bool hitTestRestartUsed, bool continuation) {
    cacheSize_ = kSearchCacheSize;
    cacheBufferEdge_ = kSearchCacheBufferEdge;
    retrievingAllElements_ = false;

    auto request = std::make_shared<SearchRequest>();
    request->direction = direction;
    request->needsForceCacheUpdate = needsForceCacheUpdate;
    request->matchBlock = std::move(matchBlock);
    request->opaqueMatchTraits = opaqueMatchTraits;
    request->generation = generation;
    request->hitTestRestartUsed = hitTestRestartUsed;

    SPTElementPtr element = fromElement ? fromElement->copyWithCache() : nullptr;
    SPTElementPtr opaqueParent = fromElement ? fromElement->opaqueParent() : nullptr;
    if (fromElement) {
        const SPTRect frame = fromElement->frame();
        SPTPoint point = fromElement->centerPoint();
        if (!rectContains(frame, point)) point = SPTPoint{frame.midX(), frame.midY()};
        request->hitTestPoint = toScreen(fromElement, point);
    }
    if (!element && opaqueParent) element = hitTestedElement(fromElement, request->hitTestPoint, opaqueParent);

    if (!opaqueParent || element) {
        std::weak_ptr<SPTElementFetcher> weak = weak_from_this();
        SRCall step = [weak, request, element, opaqueParent] {
            if (auto self = weak.lock()) self->searchStep(request, element, opaqueParent);
        };
        if (shouldPerformSearchSynchronously()) {
            // A synchronous search continues past its window once per slide: run the
            // continuations one after the other instead of nesting them (a long screen would
            // otherwise nest one call per element).
            if (tSynchronousSteps) {
                tSynchronousSteps->push_back(std::move(step));
                return;
            }
            std::deque<SRCall> steps;
            tSynchronousSteps = &steps;
            step();
            while (!steps.empty()) {
                SRCall next = std::move(steps.front());
                steps.pop_front();
                next();
            }
            tSynchronousSteps = nullptr;
            return;
        }
        if (continuation) {
            // Without a mask: a newer request may have been queued during the round trips above,
            // and it must not be dropped; this step then finds itself superseded and stops.
            fillerThread_->perform(std::move(step));
        } else {
            performFillerStep(std::move(step));
        }
        return;
    }
    if (wasStoppedWithSearchGeneration(generation)) return;
    if (auto d = delegate()) d->elementFetchFoundElement(nullptr, needsForceCacheUpdate);
}

SPTElementPtr SPTElementFetcher::handleOpaqueSearch(int32_t direction, const SPTElementPtr& opaqueParent,
                                                    const SPTElementPtr& fromElement, uint64_t searchTraits,
                                                    bool* shouldRetryWithHitTest) {
    const int32_t dir = direction == kSPTDirectionNext ? kSPTDirectionNext : kSPTDirectionPrevious;
    SPTElementPtr answer = opaqueParent->opaqueElementInDirection(dir, fromElement, searchTraits);
    if (answer && fromElement && sameElement(answer, opaqueParent)) {
        if (shouldRetryWithHitTest) *shouldRetryWithHitTest = true;
        return nullptr;
    }
    for (int skips = 0; answer && answer->doesHaveTraits(ax::kAXTraitSpacer); ++skips) {
        if (skips >= kMaxSpacerSkips) {
            SR_LOG(ax::kSRLogElements, 1, "Opaque provider kept answering spacers; giving up");
            answer = nullptr;
            break;
        }
        SPTElementPtr next = opaqueParent->opaqueElementInDirection(dir, answer, searchTraits);
        if (sameElement(next, answer)) next = nullptr;
        answer = std::move(next);
    }
    if (auto d = delegate()) d->didSearchForOpaqueElement();
    if (shouldRetryWithHitTest) *shouldRetryWithHitTest = false;
    return answer;
}

SPTElementPtr SPTElementFetcher::hitTestedElement(const SPTElementPtr& originalElement, const SPTPoint& hitTestPoint,
                                                  const SPTElementPtr& opaqueParent) {
    SPTElementPtr hit = SPTElement::initWithPosition(hitTestPoint);
    if (!hit || !hit->isValid() || sameElement(hit, originalElement) || !hit->isAccessibleElement()) return nullptr;
    if (opaqueParent && !sameElement(hit->opaqueParent(), opaqueParent)) return nullptr;
    return hit;
}

void SPTElementFetcher::searchStep(const std::shared_ptr<SearchRequest>& request, SPTElementPtr fromElement,
                                   SPTElementPtr opaqueParent) {
    if (wasStoppedWithSearchGeneration(request->generation)) return;
    const int32_t direction = request->direction;
    const bool forward = direction == kSPTDirectionNext;
    auto report = [&](SPTElementPtr found) {
        if (wasStoppedWithSearchGeneration(request->generation)) return;
        if (auto d = delegate()) d->elementFetchFoundElement(std::move(found), request->needsForceCacheUpdate);
    };
    // A continuation (a new generation) of this request, unless a newer search was started: that
    // one answers instead, and a continuation never supersedes it on the filler thread.
    auto continueFrom = [&](const SPTElementPtr& from, bool needsForce, bool hitTestRestart) {
        const uint64_t generation = searchGenerationQueue_->syncValue([&] {
            if (currentSearchGeneration_ != request->generation || canceledSearchGeneration_ >= request->generation)
                return uint64_t{0};
            return ++currentSearchGeneration_;
        });
        if (generation == 0) return;
        startSearch(direction, from, needsForce, request->matchBlock, request->opaqueMatchTraits, generation,
                    request->hitTestRestartUsed || hitTestRestart, true);
    };

    // Opaque content: ask the provider first.
    SPTElementPtr parent = opaqueParent ? opaqueParent : (fromElement ? fromElement->opaqueParent() : nullptr);
    if (parent) {
        bool retry = false;
        SPTElementPtr answer = handleOpaqueSearch(direction, parent, fromElement, request->opaqueMatchTraits, &retry);
        if (answer && answer->isValid()) {
            report(std::move(answer));
            return;
        }
        if (!request->hitTestRestartUsed) {
            if (SPTElementPtr hit = hitTestedElement(fromElement, request->hitTestPoint, parent)) {
                request->hitTestRestartUsed = true;
                searchStep(request, hit, parent);
                return;
            }
        }
    }

    // The start in the cache (moving past a provider: the provider itself).
    const SPTElementPtr start = parent ? parent : fromElement;
    if (!start) {
        report(nullptr);
        return;
    }
    auto findStart = [&]() -> int64_t {
        std::lock_guard lock(cacheLock_);
        const auto& cache = elementCache_;
        if (forward) {
            for (size_t i = cache.size(); i-- > 0;)
                if (sameElement(cache[i], start)) return static_cast<int64_t>(i);
        } else {
            for (size_t i = 0; i < cache.size(); ++i)
                if (sameElement(cache[i], start)) return static_cast<int64_t>(i);
        }
        return -1;
    };
    int64_t index = findStart();
    if (index < 0) {
        updateCacheWithElementOnThread(start);
        if (wasStoppedWithSearchGeneration(request->generation)) return;
        index = findStart();
        if (index < 0) {
            report(nullptr);
            return;
        }
    }

    SPTElementPtr result;
    SPTElementPtr windowEnd;
    {
        std::vector<SPTElementPtr> window = elementCacheSnapshot();
        const int64_t step = forward ? 1 : -1;
        for (int64_t i = index + step; i >= 0 && i < static_cast<int64_t>(window.size()); i += step) {
            if (wasStoppedWithSearchGeneration(request->generation)) return;
            const SPTElementPtr& entry = window[static_cast<size_t>(i)];
            if (!entry) break;
            if (entry->doesHaveTraits(ax::kAXTraitSpacer)) continue;
            if (entry->isAccessibilityOpaqueElementProvider() && request->opaqueMatchTraits != ~uint64_t{0}) {
                if (SPTElementPtr inside =
                        handleOpaqueSearch(direction, entry, nullptr, request->opaqueMatchTraits, nullptr)) {
                    result = std::move(inside);
                    break;
                }
                continue;
            }
            const bool accessible = entry->isAccessibleElement();
            if ((accessible || entry->doesHaveTraits(ax::kAXTraitTouchContainer)) && request->matchBlock &&
                request->matchBlock(entry)) {
                result = entry;
                break;
            }
        }
        if (!window.empty()) windowEnd = forward ? window.back() : window.front();
    }

    if (result) {
        if (result->isAccessibilityOpaqueElementProvider()) {
            SPTElementPtr inside = handleOpaqueSearch(direction, result, nullptr, request->opaqueMatchTraits, nullptr);
            if (!inside) {
                continueFrom(result, false, false);
                return;
            }
            result = std::move(inside);
        }
        report(std::move(result));
        return;
    }

    // Nothing in the window.
    if (!windowEnd) {
        // The true end: something may now stand where the search started.
        if (!request->hitTestRestartUsed && fromElement) {
            if (SPTElementPtr hit = hitTestedElement(fromElement, toScreen(fromElement, fromElement->visiblePoint()), nullptr)) {
                continueFrom(hit, true, true);
                return;
            }
        }
        report(nullptr);
        return;
    }
    if (wasStoppedWithSearchGeneration(request->generation)) return;
    updateCacheWithElementOnThread(windowEnd);
    if (wasStoppedWithSearchGeneration(request->generation)) return;
    SPTElementPtr newEnd;
    {
        std::lock_guard lock(cacheLock_);
        if (!elementCache_.empty()) newEnd = forward ? elementCache_.back() : elementCache_.front();
    }
    if (sameElement(newEnd, windowEnd)) {
        report(nullptr);
        return;
    }
    continueFrom(windowEnd, request->needsForceCacheUpdate, false);
}

// ---- counting ------------------------------------------------------------------------------------

void SPTElementFetcher::countElementsMatchingBlock(SPTElementMatchBlock matchBlock) {
    const uint64_t generation = countGenerationQueue_->syncValue([&] { return ++currentCountGeneration_; });
    cacheSize_ = kCountCacheSize;
    std::weak_ptr<SPTElementFetcher> weak = weak_from_this();
    performFillerStep([weak, matchBlock = std::move(matchBlock), generation] {
        if (auto self = weak.lock()) self->countStep(matchBlock, generation);
    });
}

void SPTElementFetcher::countStep(const SPTElementMatchBlock& matchBlock, uint64_t generation) {
    if (wasCanceledWithCountGeneration(generation)) return;
    const int64_t started = kestros::time::monotonicNanoseconds();
    bool empty;
    {
        std::lock_guard lock(cacheLock_);
        empty = elementCache_.empty();
    }
    if (empty) updateCacheWithElementOnThread(nullptr);

    int32_t count = 0;
    std::unique_lock lock(cacheLock_);
    for (size_t i = 0; i < elementCache_.size(); ++i) {
        if (wasCanceledWithCountGeneration(generation)) return;
        SPTElementPtr entry = elementCache_[i];
        if (!entry) {
            if (i != 0) break;
            continue;
        }
        if (matchBlock && matchBlock(entry)) ++count;
        if (i + 1 == elementCache_.size()) {
            // Reached the end of the window: slide it on so the walk goes into the new entries.
            lock.unlock();
            updateCacheWithElementOnThread(entry);
            lock.lock();
            // Trimming from the front moves the entry: walk on from where it now is.
            for (size_t j = elementCache_.size(); j-- > 0;) {
                if (sameElement(elementCache_[j], entry)) {
                    i = j;
                    break;
                }
            }
        }
        if (i % kCountTimeCheckInterval == 0 &&
            kestros::time::monotonicNanoseconds() - started > kCountTimeLimitNanoseconds) {
            count = kSPTElementCountTimedOut;
            break;
        }
    }
    lock.unlock();
    if (wasCanceledWithCountGeneration(generation)) return;
    if (auto d = delegate()) d->elementsCounted(count);
}

// ---- retrieving all elements ---------------------------------------------------------------------

void SPTElementFetcher::informDelegateOfRetrieveElements(bool finished) {
    if (auto d = delegate()) d->elementsRetrieved(elementCacheSnapshot(), finished);
}

void SPTElementFetcher::retrieveElementsWithElement(const SPTElementPtr& element) {
    if (retrievingAllElements_.load()) return;
    informDelegateOfRetrieveElements(true);
    retrievingAllElements_ = true;
    cacheSize_ = kCountCacheSize;
    std::weak_ptr<SPTElementFetcher> weak = weak_from_this();
    performFillerStep([weak, element] {
        if (auto self = weak.lock()) self->retrieveStep(element);
    });
}

void SPTElementFetcher::retrieveStep(const SPTElementPtr& element) {
    if (!retrievingAllElements_.load()) return;
    cacheSize_ = kCountCacheSize;
    SPTElementPtr first;
    SPTElementPtr last;
    {
        std::lock_guard lock(cacheLock_);
        if (elementCache_.empty()) {
            SPTElementPtr anchor = element ? element->opaqueParent() : nullptr;
            if (!anchor) anchor = element;
            elementCache_.push_back(anchor);
        }
        first = elementCache_.front();
        last = elementCache_.back();
    }
    std::weak_ptr<SPTElementFetcher> weak = weak_from_this();
    auto scheduleAgain = [&] {
        // A plain delayed call (no mask): a newer cache update must not drop it; a search ends
        // the retrieval through the flag instead.
        fillerThread_->performAfter(kRetrieveStepDelay, 0, [weak, element] {
            if (auto self = weak.lock()) self->retrieveStep(element);
        });
    };

    bool forwardFinished = !last;
    if (last) {
        auto got = last->elementsInDirection(kSPTDirectionNext, kRetrieveStepCount);
        {
            std::lock_guard lock(cacheLock_);
            elementCache_.insert(elementCache_.end(), got.begin(), got.end());
            if (got.size() < kRetrieveStepCount) {
                elementCache_.push_back(nullptr);
                forwardFinished = true;
            }
        }
        informDelegateOfRetrieveElements(!retrievingAllElements_.load());
    }
    if (first) {
        auto got = first->elementsInDirection(kSPTDirectionPrevious, kRetrieveStepCount);
        bool more;
        {
            std::lock_guard lock(cacheLock_);
            elementCache_.insert(elementCache_.begin(), got.rbegin(), got.rend());
            more = got.size() == kRetrieveStepCount;
            if (!more) elementCache_.insert(elementCache_.begin(), nullptr);
        }
        if (more) {
            scheduleAgain();
            informDelegateOfRetrieveElements(!retrievingAllElements_.load());
            return;
        }
    }
    if (forwardFinished)
        retrievingAllElements_ = false;
    else
        scheduleAgain();
    informDelegateOfRetrieveElements(!retrievingAllElements_.load());
}

}  // namespace spokeltouch
