/*
 * Gates repeated entitlement requests after failures: state_ is 0 when open, 1 after a temporary
 * failure and 2 after a permanent one. A temporary failure starts a one-shot timer, and when it
 * fires the owner is asked to refresh if that was requested. reset returns to the open state with
 * a full count of retries.
 */
#include "QRM/Modules/PhoneServices/PSThrottlingEntitlements.h"

#include <chrono>

#include "Telvane/Source/Utilities/FNKTimerService.h"

PSThrottlingEntitlements::PSThrottlingEntitlements(kestros::dispatch::QueuePtr queue, fku::StaticLogger logger)
    : queue_(std::move(queue)), logger_(std::move(logger)), alive_(std::make_shared<PSThrottlingEntitlements*>(this)) {}

PSThrottlingEntitlements::~PSThrottlingEntitlements() {
    if (retryTimer_) retryTimer_->cancel();
}

bool PSThrottlingEntitlements::canRequest() const {
    if (state_ == 0) return true;
    // In state 1 requests pass between waits, while the count is above 0. After two finished waits
    // retriesLeft_ is 3, so this gives true.
    return state_ == 1 && !retryTimer_ && retriesLeft_ != 0;
}

void PSThrottlingEntitlements::reportFailure(bool permanent) {
    FKU_LOG(logger_, fku::level::kInfo) << "PSThrottlingEntitlements, got " << (permanent ? "permanent " : "")
                                        << "failure report";
    if (permanent) {
        // A timer that is already running is left alone; retryFired then finds state_ at 2 and
        // asks for no refresh.
        state_ = 2;
        return;
    }
    state_ = 1;
    scheduleRetry();
}

void PSThrottlingEntitlements::requestRefreshOnRetry() {
    refreshOnRetry_ = true;
    scheduleRetry();
}

void PSThrottlingEntitlements::reset() {
    FKU_LOG(logger_, fku::level::kInfo) << "PSThrottlingEntitlements, reset";
    state_ = 0;
    retriesLeft_ = kRetries;
    if (retryTimer_) retryTimer_->cancel();
    retryTimer_.reset();
    refreshOnRetry_ = false;
}

void PSThrottlingEntitlements::scheduleRetry() {
    if (retryTimer_) {
        FKU_LOG(logger_, fku::level::kInfo) << "PSThrottlingEntitlements, Already waiting on timer";
        return;
    }
    if (retriesLeft_ == 0) {
        FKU_LOG(logger_, fku::level::kInfo) << "PSThrottlingEntitlements, No more retries allowed";
        return;
    }
    --retriesLeft_;
    std::weak_ptr<PSThrottlingEntitlements*> alive = alive_;
    retryTimer_ = FNKTimerService::instance()->createOneShotTimer(
        "PSThrottlingEntitlements retry", fku::TimeType::kMonotonic, std::chrono::seconds(kRetryDelaySeconds), queue_,
        [alive] {
            if (auto self = alive.lock()) (*self)->retryFired();
        });
    FKU_LOG(logger_, fku::level::kInfo) << "PSThrottlingEntitlements, Triggering retry in " << kRetryDelaySeconds
                                        << " seconds. " << retriesLeft_ << " retries left";
}

void PSThrottlingEntitlements::retryFired() {
    auto owner = owner_.lock();
    if (!owner) return;
    FKU_LOG(logger_, fku::level::kInfo) << "PSThrottlingEntitlements, callback";
    // Cleared before the owner is called, so that canRequest sees no wait and a failure reported
    // during the refresh can start the next timer.
    retryTimer_.reset();
    bool refresh = refreshOnRetry_;
    refreshOnRetry_ = false;
    if (state_ == 1 && refresh) owner->serviceRefresh_sync(false, false);
}
