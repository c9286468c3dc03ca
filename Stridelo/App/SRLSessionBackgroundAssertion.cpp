/*
 * Obtains a process assertion, waits a bounded time for the answer, and wraps it in an object that
 * ends it on request, on time-out or on release. assertionWithName leads through
 * _assertionWithFlags to initWithAssertion, which arms the timer once the wrapper has a shared
 * owner. All three endings meet in invalidate, whose flag lets the work happen once.
 */
#include "Stridelo/App/SRLSessionBackgroundAssertion.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/health/HealthLog.h"

namespace stridelo {
namespace {

using kestros::health::kHealthLogLevelError;
using kestros::scene::ProcessAssertion;
using kestros::scene::ProcessAssertionPtr;

}  // namespace

std::string SRLAppBundleIdentifier() {
    if (auto bundle = kestros::bundle::Bundle::main()) {
        std::string id = bundle->bundleIdentifier();
        if (!id.empty()) return id;
    }
    return "com.quillon.Stridelo";
}

// Accepts null, because a wrapper may be built around no assertion and is still logged.
std::string SRLDescribeProcessAssertion(const ProcessAssertionPtr& assertion) {
    if (!assertion) return "(null)";
    return fmt::format("<ProcessAssertion name={} bundle={} flags={} reason={} valid={}>", assertion->name(),
                       assertion->bundleIdentifier(), assertion->flags(), assertion->reason(),
                       assertion->isValid() ? "YES" : "NO");
}

// Blocks the calling thread until the answer arrives or the wait runs out, so an answer queued to
// that same thread could not arrive in time. A refusal within the wait logs failedText only; one
// that comes later logs lateText first and failedText when it arrives.
ProcessAssertionPtr SRLAcquireProcessAssertion(uint32_t flags, int64_t reason, const std::string& name,
                                               const char* failedText, const char* lateText, bool* acquired) {
    // The answer may come on another thread after the wait gave up: the state outlives us.
    struct Answer {
        kestros::dispatch::Semaphore answered{0};
        std::atomic<bool> granted{false};
    };
    auto answer = std::make_shared<Answer>();
    // Copied into a string because the callback may run after this call has returned, when the
    // caller's text need not exist any more.
    std::string failed = failedText;
    auto assertion = ProcessAssertion::create(SRLAppBundleIdentifier(), flags, reason, name, [answer, failed](bool granted) {
        if (!granted) kestros::health::healthLogWrite(kHealthLogLevelError, failed);
        // The result is stored before the signal, so the woken thread reads the final value.
        answer->granted = granted;
        answer->answered.signal();
    });
    const auto wait = std::chrono::duration_cast<kestros::time::Duration>(
        std::chrono::duration<double>(kSRLProcessAssertionAcquisitionWaitSeconds));
    const bool inTime = answer->answered.wait(wait);
    if (!inTime) kestros::health::healthLogWrite(kHealthLogLevelError, lateText);
    // A grant that arrives after the wait does not change this result, although the returned
    // assertion may still become valid.
    if (acquired) *acquired = inTime && answer->granted;
    return assertion;
}

SRLSessionBackgroundAssertion::SRLSessionBackgroundAssertion(ProcessAssertionPtr assertion)
    : assertion_(std::move(assertion)) {}

std::shared_ptr<SRLSessionBackgroundAssertion> SRLSessionBackgroundAssertion::assertionWithName(const std::string& name,
                                                                                              double timeout,
                                                                                              TimeoutHandler timeoutHandler) {
    return _assertionWithFlags(kSRLSessionBackgroundAssertionFlags, kSRLSessionBackgroundAssertionReason, name, timeout,
                               std::move(timeoutHandler));
}

std::shared_ptr<SRLSessionBackgroundAssertion> SRLSessionBackgroundAssertion::_assertionWithFlags(
    uint32_t flags, int64_t reason, const std::string& name, double timeout, TimeoutHandler timeoutHandler) {
    // The outcome is not asked for here: the wrapper is created and its timer armed even after a
    // refusal or a late answer.
    auto assertion = SRLAcquireProcessAssertion(flags, reason, name, "[WRKT] Failed to acquire background assertion",
                                                "[WRKT] Background assertion init failed to complete in time");
    KESTROS_HEALTH_LOG(kestros::health::kHealthLogLevelInfo, "[WRKT] Created background assertion {}",
                       SRLDescribeProcessAssertion(assertion));
    if (assertion) {
        // Captures the name alone, so the assertion's handler does not keep the wrapper alive. It
        // only logs and leaves the wrapper's own state unchanged.
        assertion->setInvalidationHandler([name] {
            KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Background assertion with name={} was invalidated", name);
        });
    }
    return initWithAssertion(std::move(assertion), timeout, std::move(timeoutHandler));
}

std::shared_ptr<SRLSessionBackgroundAssertion> SRLSessionBackgroundAssertion::initWithAssertion(ProcessAssertionPtr assertion,
                                                                                              double timeout,
                                                                                              TimeoutHandler timeoutHandler) {
    // The wrapper must be in a shared pointer before the timer is configured, because
    // weak_from_this gives an empty pointer without a shared owner.
    auto wrapper = std::make_shared<SRLSessionBackgroundAssertion>(std::move(assertion));
    // Not a number, or nothing worth a timer: the wrapper lives until it is invalidated.
    if (timeout > std::numeric_limits<double>::epsilon()) wrapper->_configureTimeout(timeout, std::move(timeoutHandler));
    return wrapper;
}

void SRLSessionBackgroundAssertion::_configureTimeout(double timeout, TimeoutHandler handler) {
    timeout_ = timeout;
    timeoutHandler_ = std::move(handler);
    // Configuring again replaces the earlier timer, so only the latest time-out can fire.
    if (timerSource_) timerSource_->cancel();
    timerSource_ = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
    // Seconds to whole nanoseconds, kept within what the timer can hold.
    const double ns = std::min(timeout * 1e9, static_cast<double>(std::numeric_limits<int64_t>::max() / 2));
    // The wrapper owns the timer and the timer owns this handler; a strong pointer would close the
    // circle, and releasing the wrapper would no longer end the assertion.
    std::weak_ptr<SRLSessionBackgroundAssertion> weak = weak_from_this();
    timerSource_->setHandler([weak] {
        TimeoutHandler handler;
        // Takes a copy, because the owner's handler may call invalidate, which clears
        // timeoutHandler_ while it would still be running. The strong pointer is given up before
        // the call, so the owner can release the wrapper there.
        if (auto self = weak.lock()) handler = self->timeoutHandler_;
        // The owner runs first and still finds the wrapper valid (it drops it from its tables).
        if (handler) handler();
        // Locked again since the owner may have dropped the last reference; the destructor has
        // then already invalidated the assertion.
        if (auto self = weak.lock()) {
            KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Assertion {} (name={}) timed out (timeout={:f})",
                               SRLDescribeProcessAssertion(self->assertion_),
                               self->assertion_ ? self->assertion_->name() : std::string("(null)"), self->timeout_);
            self->invalidate();
        }
    });
    // One fire: no repeat interval.
    timerSource_->setTimer(kestros::time::Duration(static_cast<int64_t>(ns)), kestros::time::Duration::zero(),
                           std::chrono::seconds(1));
    // Comes last, so that the handler and the time are in place before the timer can fire.
    timerSource_->resume();
}

void SRLSessionBackgroundAssertion::invalidate() {
    if (invalidated_) return;
    // Set before anything else, so that a call coming back in during the steps below returns at
    // once.
    invalidated_ = true;
    KESTROS_HEALTH_LOG(kestros::health::kHealthLogLevelInfo, "[WRKT] Invalidating background assertion {} {}",
                       assertion_ ? assertion_->name() : std::string("(null)"), SRLDescribeProcessAssertion(assertion_));
    if (timerSource_) {
        timerSource_->cancel();
        timerSource_.reset();
    }
    // Frees whatever the handler captured. The assertion pointer is kept, so the name can still be
    // logged afterwards.
    timeoutHandler_ = nullptr;
    if (assertion_) assertion_->invalidate();
}

SRLSessionBackgroundAssertion::~SRLSessionBackgroundAssertion() { invalidate(); }

std::string SRLSessionBackgroundAssertion::description() const {
    return fmt::format("<SRLSessionBackgroundAssertion name={} invalidated={}>",
                       assertion_ ? assertion_->name() : std::string("(null)"), invalidated_ ? "YES" : "NO");
}

}  // namespace stridelo
