#pragma once

// The process-wide monitor of the two hardware buttons, the crown's button and the side button.
// While it watches, it filters the HID event system's button events: each press and release
// becomes a button event value for the active delegate of that button, and an event a delegate
// received is kept from the rest of the system. The most recent registration for a button is the
// active one; when it resigns, the previous one is active again. With no delegate for a button,
// its events reach the system untouched.
//
// Delegates are called on the monitor's serial queue "com.quillon.Diagnostics.hidbuttoneventmonitor"
// and hand their work to their own threads. Registrations come from any thread. The lists hold
// delegates weakly: one that is gone is passed over.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kestros::device {
class HIDEventSystemClient;
}
namespace kestros::dispatch {
class Queue;
}

namespace diagnostics {

// Button bits (other bits are accepted and ignored).
inline constexpr uint32_t kDAHIDButtonDigitalCrown = 0x20;
inline constexpr uint32_t kDAHIDButtonSide = 0x40;
inline constexpr uint32_t kDAHIDButtonsBoth = kDAHIDButtonDigitalCrown | kDAHIDButtonSide;

// Button event values.
inline constexpr int64_t kDAHIDButtonEventDigitalCrownDown = 0;
inline constexpr int64_t kDAHIDButtonEventDigitalCrownUp = 1;
inline constexpr int64_t kDAHIDButtonEventSideDown = 2;
inline constexpr int64_t kDAHIDButtonEventSideUp = 3;

inline constexpr const char* kDAHIDButtonEventMonitorQueueLabel = "com.quillon.Diagnostics.hidbuttoneventmonitor";
// The keys (usage page << 16 | usage) of the two buttons on the consumer page.
inline constexpr int64_t kDAHIDKeyDigitalCrownButton = 0xC0040;
inline constexpr int64_t kDAHIDKeySideButton = 0xC0095;

class DAHIDButtonEventMonitor;

class DAHIDButtonEventDelegate {
public:
    virtual ~DAHIDButtonEventDelegate() = default;
    virtual void buttonEventMonitorDidReceiveButtonEvent(DAHIDButtonEventMonitor& monitor, int64_t buttonEvent) = 0;
};

class DAHIDButtonEventMonitor : public std::enable_shared_from_this<DAHIDButtonEventMonitor> {
public:
    static std::shared_ptr<DAHIDButtonEventMonitor> sharedInstance();
    DAHIDButtonEventMonitor();
    ~DAHIDButtonEventMonitor();

    // Starts watching (nothing when already watching).
    void startMonitoring();
    // Stops watching (nothing when stopped); the delegate lists stay.
    void stopMonitoring();
    bool isMonitoring() const;

    // Makes the delegate the active one of each named button. A null delegate is ignored.
    void setHIDButtonEventDelegate(const std::shared_ptr<DAHIDButtonEventDelegate>& delegate, uint32_t buttons);
    // Removes every registration of the delegate from both buttons.
    void resignActiveHIDButtonEventDelegate(const DAHIDButtonEventDelegate* delegate);

    // The active delegate of a button bit (0x20 or 0x40), or none.
    std::shared_ptr<DAHIDButtonEventDelegate> activeDelegateForButton(uint32_t button) const;
    // How many registrations a button's list holds (live ones).
    size_t registrationCount(uint32_t button) const;

    // The filter's decision for one keyboard event (usage page, usage, down): true when a
    // delegate received it (the event is then kept from the system). On the monitor's queue.
    bool handleKeyboardEvent(int64_t usagePage, int64_t usage, bool down);

private:
    using DelegateList = std::vector<std::weak_ptr<DAHIDButtonEventDelegate>>;
    static std::shared_ptr<DAHIDButtonEventDelegate> lastLive(DelegateList& list);

    mutable std::mutex clientMutex_;
    std::shared_ptr<kestros::device::HIDEventSystemClient> buttonHIDSystemClient_;
    std::shared_ptr<kestros::dispatch::Queue> queue_;

    // buttonDelegateChangeLock: guards every change and read of the lists.
    mutable std::mutex buttonDelegateChangeLock_;
    // The platform's other buttons; never filled.
    DelegateList homeButtonDelegates_, sleepWakeButtonDelegates_, ringerSwitchDelegates_,
        volumeIncrementButtonDelegates_, volumeDecrementButtonDelegates_;
    DelegateList digitalCrownButtonDelegates_, sideButtonDelegates_;
};

}  // namespace diagnostics
