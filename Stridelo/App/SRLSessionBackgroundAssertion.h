#pragma once

// One process assertion of the platform's assertion service that keeps the app running in the
// background for a bounded time (a finished workout being saved, say), with what the platform's
// assertion lacks: a time-out after which the wrapper invalidates itself and tells its owner, and
// an invalidation that happens exactly once, also when the wrapper is released. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Source.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/time/Clock.h"

namespace stridelo {

// The values the wrapper's assertions carry.
inline constexpr uint32_t kSRLSessionBackgroundAssertionFlags = 1;
inline constexpr int64_t kSRLSessionBackgroundAssertionReason = 10004;
// How long creation waits for the service to answer.
inline constexpr double kSRLProcessAssertionAcquisitionWaitSeconds = 5.0;

// Asks for an assertion on the app's own bundle identifier and waits at most 5 s for the answer,
// logging `failedText` when it is a refusal and `lateText` when none came in time. The assertion
// is returned in every case; `acquired` (when given) tells whether it was granted within the wait.
kestros::scene::ProcessAssertionPtr SRLAcquireProcessAssertion(uint32_t flags, int64_t reason, const std::string& name,
                                                               const char* failedText, const char* lateText,
                                                               bool* acquired = nullptr);

// The app's own bundle identifier (its main bundle's, else "com.quillon.Stridelo").
std::string SRLAppBundleIdentifier();

class SRLSessionBackgroundAssertion : public std::enable_shared_from_this<SRLSessionBackgroundAssertion> {
public:
    using TimeoutHandler = std::function<void()>;

    // assertionWithName:timeout:timeoutHandler: (flags 1, reason 10004).
    static std::shared_ptr<SRLSessionBackgroundAssertion> assertionWithName(const std::string& name, double timeout,
                                                                            TimeoutHandler timeoutHandler);
    // _assertionWithFlags:reason:name:timeout:timeoutHandler:
    static std::shared_ptr<SRLSessionBackgroundAssertion> _assertionWithFlags(uint32_t flags, int64_t reason,
                                                                              const std::string& name, double timeout,
                                                                              TimeoutHandler timeoutHandler);
    // initWithAssertion:timeout:timeoutHandler: a time-out up to the machine epsilon arms no timer.
    static std::shared_ptr<SRLSessionBackgroundAssertion> initWithAssertion(kestros::scene::ProcessAssertionPtr assertion,
                                                                            double timeout, TimeoutHandler timeoutHandler);
    ~SRLSessionBackgroundAssertion();
    SRLSessionBackgroundAssertion(const SRLSessionBackgroundAssertion&) = delete;
    SRLSessionBackgroundAssertion& operator=(const SRLSessionBackgroundAssertion&) = delete;

    // Once: cancels the timer and invalidates the platform assertion; later calls do nothing.
    void invalidate();

    bool isInvalidated() const { return invalidated_; }
    const kestros::scene::ProcessAssertionPtr& assertion() const { return assertion_; }
    bool hasTimer() const { return timerSource_ != nullptr; }
    // "<SRLSessionBackgroundAssertion name=... valid=...>", for the logs.
    std::string description() const;

    // _configureTimeout:withHandler:
    void _configureTimeout(double timeout, TimeoutHandler handler);

    explicit SRLSessionBackgroundAssertion(kestros::scene::ProcessAssertionPtr assertion);

private:
    kestros::scene::ProcessAssertionPtr assertion_;
    TimeoutHandler timeoutHandler_;
    std::shared_ptr<kestros::dispatch::TimerSource> timerSource_;
    double timeout_ = 0;
    bool invalidated_ = false;
};
using SRLSessionBackgroundAssertionPtr = std::shared_ptr<SRLSessionBackgroundAssertion>;

// A process assertion's text for the logs.
std::string SRLDescribeProcessAssertion(const kestros::scene::ProcessAssertionPtr& assertion);

}  // namespace stridelo
