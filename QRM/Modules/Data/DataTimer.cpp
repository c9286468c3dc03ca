/*
 * Runs named repeating timers and lets the data service act on all of them at once. Creation arms
 * a dispatch source on the caller's queue and adds the timer to a process-wide list; destruction
 * removes it and cancels the source. Each firing stamps the time and then runs the owner's block.
 * The stamp is what the wake-up pass uses to decide whether a timer is overdue or only needs its
 * remaining wait set again. One mutex guards both the list and the stamps.
 */
#include "QRM/Modules/Data/DataTimer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/time/Clock.h"

namespace {

// Whole milliseconds; the division drops the rest, so 1,999,999 ns reads as 1.
int64_t nowMs() { return kestros::time::monotonicNanoseconds() / 1'000'000; }

// Leaked on purpose: timers die on queue threads that may outlive static destruction.
std::mutex& registryMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Holds plain pointers and owns nothing. Hold registryMutex() for every use.
std::vector<DataTimer*>& registry() {
    static auto* list = new std::vector<DataTimer*>;
    return *list;
}

std::chrono::milliseconds ms(int64_t v) { return std::chrono::milliseconds(v); }

}  // namespace

DataTimer::DataTimer(std::string name, uint32_t intervalMs, uint32_t leewayMs)
    : name_("Timer:" + std::move(name)), intervalMs_(intervalMs), leewayMs_(leewayMs) {}

std::unique_ptr<DataTimer> DataTimer::create(const std::string& name, uint32_t intervalMs, uint32_t leewayMs,
                                             kestros::dispatch::QueuePtr queue, std::function<void()> block) {
    std::unique_ptr<DataTimer> timer(new DataTimer(name, intervalMs, leewayMs));
    timer->block_ = std::move(block);
    // Creation counts as a firing, so a timer that has not fired yet is measured from here in
    // wakeAll().
    timer->lastFireMs_ = nowMs();
    timer->source_ = kestros::dispatch::TimerSource::create(std::move(queue));
    DataTimer* raw = timer.get();
    // The source is cancelled in the destructor before the object goes, so raw stays valid for
    // every handler call that can still start.
    timer->source_->setHandler([raw] { raw->fired_sync(); });
    timer->source_->setTimer(ms(intervalMs), ms(intervalMs), ms(leewayMs));
    timer->source_->resume();
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(raw);
    makeStaticLogger(raw->name_ + ":DataTimer").logf(fku::level::kInfo, "%s created interval %u", raw->name_.c_str(), intervalMs);
    return timer;
}

DataTimer::~DataTimer() {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto& list = registry();
    // Done under the lock, so a pass over the list never meets a timer that is being torn down.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // Null once cancelAll() has run.
    if (source_) source_->cancel();
    makeStaticLogger(name_ + ":~DataTimer").logf(fku::level::kInfo, "%s destroyed", name_.c_str());
}

void DataTimer::fired_sync() {
    {
        // The lock covers the stamp only. The destructor takes the same non-recursive mutex, so
        // running the block under it would deadlock when the block destroys its timer.
        std::lock_guard<std::mutex> lock(registryMutex());
        lastFireMs_ = nowMs();
    }
    // A copy: the block may destroy this timer (a one-shot owner does so on every expiry).
    std::function<void()> block = block_;
    if (block) block();
}

void DataTimer::wakeAll() {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    std::lock_guard<std::mutex> lock(registryMutex());
    const int64_t now = nowMs();
    for (DataTimer* t : registry()) {
        if (!t->source_) continue;
        const int64_t elapsed = now - t->lastFireMs_;
        if (static_cast<int64_t>(t->intervalMs_) < elapsed) {
            log.logf(fku::level::kInfo, "%s is late, firing asap", t->name_.c_str());
            t->lastFireMs_ = now;
            t->source_->setTimer(ms(0), ms(t->intervalMs_), ms(t->leewayMs_));
        } else {
            log.logf(fku::level::kInfo, "%s is ok, adjusting", t->name_.c_str());
            // With an interval of 60000 and 20000 elapsed, the next firing comes in 40000 ms and
            // then every 60000. The test above keeps this difference from going negative; at
            // exactly one interval it is 0.
            t->source_->setTimer(ms(t->intervalMs_ - elapsed), ms(t->intervalMs_), ms(t->leewayMs_));
        }
    }
}

void DataTimer::logAll() {
    fku::StaticLogger log = makeStaticLogger("DATA:");
    std::lock_guard<std::mutex> lock(registryMutex());
    log.logf(fku::level::kInfo, "DataTimers: (");
    for (DataTimer* t : registry()) {
        log.logf(fku::level::kInfo, "%s: fLeewayMsec=%u, fIntervalMsec=%u, fLastFireMsec=%lld", t->name_.c_str(),
                 t->leewayMs_, t->intervalMs_, static_cast<long long>(t->lastFireMs_));
    }
    log.logf(fku::level::kInfo, ")");
}

void DataTimer::cancelAll() {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (DataTimer* t : registry()) {
        if (!t->source_) continue;
        t->source_->cancel();
        // The empty pointer makes wakeAll() and the destructor skip this timer, which stays listed
        // until its owner destroys it.
        t->source_.reset();
    }
}
