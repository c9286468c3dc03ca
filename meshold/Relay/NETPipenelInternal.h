#pragma once

// What the relay's own sources share: the registry's process-wide state and small helpers.
// Main queue only.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/plist/Value.h"
#include "meshold/Relay/NETPipenel.h"

namespace pipenel_internal {

struct Registry {
    std::vector<std::shared_ptr<NETPipenel>> all;
    std::shared_ptr<NETPipenel> primary;
    std::shared_ptr<NETPipenel> secondary;
    std::shared_ptr<kestros::dispatch::TimerSource> fastFailTimer;
    std::vector<std::shared_ptr<NETPipenelTap>> taps;
    uint32_t lastIdentifier = 0;
    NETPipenelMetricsReporter reporter;
    NETPipenelPandrelHooks pandrelHooks;
};
Registry& registry();

// The taps as they are now: a tap may go away during a call of another.
inline std::vector<std::shared_ptr<NETPipenelTap>> taps() { return registry().taps; }

// A text for "%@".
inline kestros::plist::Value text(const std::string& s) { return kestros::plist::Value(s); }

inline std::chrono::nanoseconds seconds(double s) {
    return std::chrono::nanoseconds(static_cast<int64_t>(s * 1e9));
}

// A one-shot timer on the main queue; its handler runs only while `owner` lives.
template <class Owner, class Handler>
std::shared_ptr<kestros::dispatch::TimerSource> oneShotTimer(const std::shared_ptr<Owner>& owner, double after,
                                                             double leeway, Handler handler) {
    auto timer = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
    std::weak_ptr<Owner> weak = owner;
    std::weak_ptr<kestros::dispatch::TimerSource> weakTimer = timer;
    timer->setHandler([weak, weakTimer, handler] {
        auto self = weak.lock();
        auto t = weakTimer.lock();
        if (self && t) handler(self, t);
    });
    timer->setTimer(seconds(after), std::chrono::nanoseconds::zero(), seconds(leeway));
    return timer;
}

uint64_t millisecondsSince(uint64_t machineTime);

// A number or a numeric text; anything else counts as 0.
int64_t pipenel_integer_value(const kestros::qpc::qpc_object_t& value);

std::string describeError(const std::optional<NETPipenelError>& error);

}  // namespace pipenel_internal
