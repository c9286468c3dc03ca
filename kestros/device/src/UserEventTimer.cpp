/*
 * Runs one process-wide timer that reports user presence or idleness through notifications. A
 * reset picks the mode and arms a deadline on the main queue; user events post "present" in
 * presence mode, or restart the count in the idle modes. Blocks already queued are not removed:
 * each carries a generation number and does nothing once that number is out of date. State changes
 * happen under the timer's mutex, and notices are posted after it is released.
 */
#include "kestros/device/UserEventTimer.h"

#include "kestros/device/LastUserInput.h"

#include <chrono>
#include <mutex>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/time/Clock.h"

namespace kestros::device {

namespace {

// Past this the deadline is "never": the nanosecond count of a larger one would not fit.
constexpr double kNeverSeconds = 100.0 * 365 * 24 * 3600;

struct Timer {
    std::mutex m;
    int mode = kHIDUserEventTimerOff;
    float seconds = 0;
    int64_t countStart = 0;  // monotonic ns at which the idle count began
    bool idled = false;      // idled was posted and no user event came since
    // Number of the current deadline; any change to it disarms the blocks queued earlier.
    uint64_t generation = 0;
    uint64_t resets = 0;
};

Timer& timer() {
    static auto* t = [] {
        auto* created = new Timer;
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->mode = kHIDUserEventTimerOff;
            created->seconds = 0;
            created->countStart = 0;
            created->idled = false;
            // Raised, not zeroed: going back to 0 could let a block queued before the reset match
            // again.
            ++created->generation;
            created->resets = 0;
        });
        return created;
    }();
    return *t;
}

void post(const char* name) { notify::NotificationCenter::defaultCenter().post(name); }

void fired(uint64_t generation);

// With the lock held: arms the deadline of the current mode (none for mode 0 or "never").
void arm(Timer& t, int64_t from) {
    // Raised before the early return, so switching off also cancels the pending deadline.
    const uint64_t generation = ++t.generation;
    if (t.mode == kHIDUserEventTimerOff || t.seconds >= kNeverSeconds) return;
    const int64_t deadline = from + int64_t(double(t.seconds) * 1e9);
    // A deadline already past becomes a wait of 0, so it fires through the queue and never inside
    // the caller's lock.
    const int64_t wait = std::max<int64_t>(0, deadline - time::monotonicNanoseconds());
    dispatch::Queue::main()->after(time::Duration(wait), [generation] { fired(generation); });
}

void fired(uint64_t generation) {
    const char* notice = nullptr;
    {
        auto& t = timer();
        std::lock_guard l(t.m);
        if (generation != t.generation) return;
        // The mode stays as it was. In the idle modes nothing is armed again until a user event or
        // a reset.
        ++t.generation;
        if (t.mode == kHIDUserEventTimerPresence) {
            notice = kHIDUserEventPresenceExpiredNotification;
        } else {
            t.idled = true;
            notice = kHIDUserEventIdledNotification;
        }
    }
    // Outside the lock, because an observer may call back into the timer and the mutex is not
    // recursive.
    post(notice);
}

void userEvent() {
    const char* notice = nullptr;
    {
        auto& t = timer();
        std::lock_guard l(t.m);
        const int64_t now = time::monotonicNanoseconds();
        // Presence mode posts for each event but does not move its deadline.
        if (t.mode == kHIDUserEventTimerPresence) {
            notice = kHIDUserEventPresentNotification;
        } else if (t.mode != kHIDUserEventTimerOff) {
            // Only the first event after an idled notice posts "unidled"; later ones just restart
            // the count.
            if (t.idled) notice = kHIDUserEventUnidledNotification;
            t.idled = false;
            t.countStart = now;
            arm(t, now);
        }
    }
    if (notice) post(notice);
}

}  // namespace

void HIDResetUserEventTimer(int mode, float seconds) {
    auto& t = timer();
    std::lock_guard l(t.m);
    ++t.resets;
    const int64_t now = time::monotonicNanoseconds();
    // A mode outside the known range turns the timer off, though the call still counts in resets.
    t.mode = (mode >= kHIDUserEventTimerOff && mode <= kHIDUserEventTimerIdleKeepingCount) ? mode : kHIDUserEventTimerOff;
    t.seconds = seconds < 0 ? 0 : seconds;
    switch (t.mode) {
        case kHIDUserEventTimerPresence:
        case kHIDUserEventTimerIdle:
            t.countStart = now;
            t.idled = false;
            arm(t, now);
            break;
        case kHIDUserEventTimerIdleKeepingCount:
            t.idled = false;
            // Counts from the old start. If it began at 10 s and now is 14 s, 5 seconds leaves a
            // wait of 1 s, while 3 seconds fires as soon as the main queue gets to it.
            arm(t, t.countStart);
            break;
        default:
            arm(t, now);  // cancels
            break;
    }
}

int HIDUserEventTimerCurrentMode() {
    std::lock_guard l(timer().m);
    return timer().mode;
}

float HIDUserEventTimerSeconds() {
    std::lock_guard l(timer().m);
    return timer().seconds;
}

uint64_t HIDUserEventTimerResets() {
    std::lock_guard l(timer().m);
    return timer().resets;
}

void HIDNoteUserEvent() {
    // Recorded at once: an idle reader on another queue must not see the event late.
    noteUserInput();
    // On the main thread the notice is posted before this returns; from elsewhere it follows later
    // on the main queue.
    if (dispatch::mainqueue::isMainThread()) return userEvent();
    dispatch::Queue::main()->async([] { userEvent(); });
}

}  // namespace kestros::device
