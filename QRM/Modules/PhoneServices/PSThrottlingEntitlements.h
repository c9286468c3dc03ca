#pragma once
// How often the phone services may ask the carrier's entitlement server again after a failure:
// a temporary failure blocks requests for 60 s (at most 5 such waits), a permanent one until the
// next reset. Touched only on the owner's queue.
#include <cstdint>
#include <memory>

#include "kestros/dispatch/Queue.h"
#include "kestros/fku/DispatchTimerService.h"
#include "kestros/fku/StaticLogger.h"

// What the throttle asks of its owner when a retry is due.
class PSThrottleOwner {
public:
    virtual ~PSThrottleOwner() = default;
    virtual void serviceRefresh_sync(bool userAction, bool reprovisioning) = 0;
};

class PSThrottlingEntitlements {
public:
    static constexpr int32_t kRetries = 5;
    static constexpr int kRetryDelaySeconds = 60;

    PSThrottlingEntitlements(kestros::dispatch::QueuePtr queue, fku::StaticLogger logger);
    ~PSThrottlingEntitlements();

    void setOwner(std::weak_ptr<PSThrottleOwner> owner) { owner_ = std::move(owner); }

    bool canRequest() const;
    void reportFailure(bool permanent);
    void reportPermanentFailure() { reportFailure(true); }
    void requestRefreshOnRetry();
    void reset();

    int32_t state() const { return state_; }
    int32_t retriesLeft() const { return retriesLeft_; }
    bool isWaiting() const { return retryTimer_ != nullptr; }

private:
    void scheduleRetry();
    void retryFired();

    std::weak_ptr<PSThrottleOwner> owner_;
    kestros::dispatch::QueuePtr queue_;
    fku::StaticLogger logger_;
    int32_t state_ = 0;
    int32_t retriesLeft_ = kRetries;
    std::unique_ptr<fku::Timer> retryTimer_;
    bool refreshOnRetry_ = false;
    // The timer block outlives a throttle destroyed first; it checks this.
    std::shared_ptr<PSThrottlingEntitlements*> alive_;
};
