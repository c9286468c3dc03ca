#pragma once

// The shell client library's backlight object: the main display's backlight state as the shell's
// backlight service reports it (3 on, 1 off, 0 not yet known), told to the registered observers on
// the library's own queue. Observers are held weakly and may be added and removed from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::wlx {

inline constexpr int64_t kWLXSBacklightStateUnknown = 0;
inline constexpr int64_t kWLXSBacklightStateOff = 1;
inline constexpr int64_t kWLXSBacklightStateOn = 3;

class WLXSBacklight;

class WLXSBacklightObserver {
public:
    virtual ~WLXSBacklightObserver() = default;
    virtual void backlightDidChange(WLXSBacklight& backlight, int64_t fromState, int64_t toState) = 0;
};

class WLXSBacklight {
public:
    static WLXSBacklight& sharedBacklight();

    // Adding an observer connects the process to the shell's backlight service (each added
    // observer asks again; a process already connected stays so), whose reports of the main display (its current state on connecting, then each change) set the
    // state; see setConnectsToService.
    void addObserver(const std::shared_ptr<WLXSBacklightObserver>& observer);
    // The process that serves the backlight itself (the shell) reports states directly and turns
    // the connection off; on by default.
    void setConnectsToService(bool connects);
    void removeObserver(const std::shared_ptr<WLXSBacklightObserver>& observer);
    size_t observerCount() const;
    int64_t state() const;

    // The shell's backlight service: a new state of the main display. A repeated state is not
    // told again.
    void serviceReportedState(int64_t state);

private:
    WLXSBacklight();
    mutable std::mutex m_;
    dispatch::QueuePtr queue_;
    std::vector<std::weak_ptr<WLXSBacklightObserver>> observers_;
    int64_t state_ = kWLXSBacklightStateUnknown;
    std::atomic<bool> connectsToService_{true};
    friend void resetBacklightForTests(WLXSBacklight&);
};

}  // namespace kestros::wlx
