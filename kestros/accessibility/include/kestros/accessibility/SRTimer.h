#pragma once

// One-shot timers bound to a thread: armed with a delay, the callback runs once on the owning
// thread (a keyed worker thread, or the main queue when no key is given) when the delay passed on
// the process clock. Arming again cancels the pending firing; a cancelled or fired timer can be
// armed again; an invalidated timer never fires again. Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/accessibility/SRThread.h"

namespace kestros::accessibility {

class SRTimer {
public:
    using Callback = std::function<void()>;

    // threadKey "" fires on the main queue (served by the main run loop, or by
    // dispatch::drain/advance in tests); otherwise on SRThreadKeys::threadForKey(threadKey).
    static std::shared_ptr<SRTimer> create(Callback callback, std::string threadKey = {});
    // Fires on the given worker thread.
    static std::shared_ptr<SRTimer> create(Callback callback, SRWorkerThreadPtr thread);
    ~SRTimer();  // invalidates

    SRTimer(const SRTimer&) = delete;
    SRTimer& operator=(const SRTimer&) = delete;

    // Fires once delaySeconds from now (re-arming cancels the pending one). Ignored when invalid.
    void dispatchAfterDelay(double delaySeconds);
    // Arms with a callback of its own for this firing (the "object" of the armed call).
    void dispatchAfterDelay(double delaySeconds, Callback callback);
    void cancel();
    // Armed and neither fired nor cancelled.
    bool isPending() const;
    // The last arming was cancelled (false again once re-armed).
    bool isCancelled() const;
    void invalidate();
    bool isValid() const;

    struct State;

private:
    SRTimer() = default;
    std::shared_ptr<State> state_;
};

using SRTimerPtr = std::shared_ptr<SRTimer>;

}  // namespace kestros::accessibility
