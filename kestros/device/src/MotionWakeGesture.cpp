/*
 * Carries wake gesture events from a reporter to a delegate through the 64-bit state of one
 * notification. The reporter packs the event and a serial into the state and posts; a started
 * manager reads the state on its serial queue and passes the event to its delegate. The shared
 * manager is made on first use and lives in its slot until a singleton reset stops and drops it.
 * Orientation and night stand settings are values under the manager's mutex, and of these only
 * night stand mode affects delivery.
 */
#include "kestros/device/MotionWakeGesture.h"

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"

namespace kestros::device {

namespace {
// The serial has 61 bits, since the low three hold the flag and the event.
constexpr uint64_t kSerialMask = UINT64_MAX >> 3;

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<WakeGestureManager>& sharedSlot() {
    static std::shared_ptr<WakeGestureManager> s;
    return s;
}
}  // namespace

// Bit 0 marks an event, bits 1 and 2 hold it and the rest is the serial: 43 is 101011 in binary,
// which gives event 1 with serial 5.
MotionReport MotionReport::fromState(uint64_t state) {
    MotionReport r;
    r.hasEvent = (state & 1) != 0;
    r.event = r.hasEvent ? uint32_t((state >> 1) & 3) : 0;
    r.serial = state >> 3;
    return r;
}

uint64_t MotionReport::state() const {
    // Without an event the whole state is 0, so the serial is not kept either.
    if (!hasEvent) return 0;
    return ((serial & kSerialMask) << 3) | (uint64_t(event & 3) << 1) | 1u;
}

bool reportMotionEvent(uint32_t event) {
    if (event > kMotionEventExternalTap) return false;
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kMotionWakeGestureNotification, &token) != notify::NOTIFY_STATUS_OK) return false;
    uint64_t previous = 0;
    bool ok = notify::notify_get_state(token, &previous) == notify::NOTIFY_STATUS_OK;
    if (ok) {
        auto r = MotionReport::fromState(previous);
        r.hasEvent = true;
        r.event = event;
        // The serial wraps inside its bits; readers only look for a change.
        r.serial = (r.serial + 1) & kSerialMask;
        // The state is set before the post, so a follower woken by the post finds the new event.
        // If setting fails, nothing is posted.
        ok = notify::notify_set_state(token, r.state()) == notify::NOTIFY_STATUS_OK &&
             notify::notify_post(kMotionWakeGestureNotification) == notify::NOTIFY_STATUS_OK;
    }
    notify::notify_cancel(token);
    if (!ok) KESTROS_LOG(log::kErr, "motion: cannot report a wake gesture event");
    return ok;
}

std::optional<MotionReport> lastMotionReport() {
    int token = notify::NOTIFY_TOKEN_INVALID;
    if (notify::notify_register_check(kMotionWakeGestureNotification, &token) != notify::NOTIFY_STATUS_OK) return std::nullopt;
    uint64_t state = 0;
    const bool ok = notify::notify_get_state(token, &state) == notify::NOTIFY_STATUS_OK;
    notify::notify_cancel(token);
    if (!ok) return std::nullopt;
    auto r = MotionReport::fromState(state);
    if (!r.hasEvent) return std::nullopt;
    return r;
}

std::shared_ptr<WakeGestureManager> WakeGestureManager::sharedManager() {
    std::lock_guard l(sharedMutex());
    auto& s = sharedSlot();
    if (!s) {
        // The slot can be filled again after a reset, but the reset handler must be registered
        // just once.
        static std::once_flag once;
        std::call_once(once, [] {
            registerSingletonReset([] {
                // Declared before the lock, so it is destroyed after the unlock: if this was the
                // last reference, the manager's destructor runs without the shared mutex held.
                std::shared_ptr<WakeGestureManager> gone;
                std::lock_guard l(sharedMutex());
                gone.swap(sharedSlot());
                if (gone) gone->stopWakeGestureUpdates();
            });
        });
        s = std::make_shared<WakeGestureManager>();
    }
    return s;
}

WakeGestureManager::WakeGestureManager() : queue_(dispatch::Queue::createSerial("com.quillon.kestros.device.motion")) {}

WakeGestureManager::~WakeGestureManager() {
    if (token_ != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(token_);
}

void WakeGestureManager::setDelegate(std::weak_ptr<WakeGestureDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

void WakeGestureManager::startWakeGestureUpdates() {
    std::lock_guard l(m_);
    if (token_ != notify::NOTIFY_TOKEN_INVALID) return;
    // The handler holds a weak reference, so being registered does not keep the manager alive.
    // This needs a manager owned by a shared_ptr; for another one lock() gives null and its
    // reports are dropped.
    std::weak_ptr<WakeGestureManager> weak = weak_from_this();
    int token = notify::NOTIFY_TOKEN_INVALID;
    auto status = notify::notify_register_dispatch(kMotionWakeGestureNotification, &token, queue_, [weak](int t) {
        auto self = weak.lock();
        if (!self) return;
        // This is the state at the time of reading, not of the post: after two quick reports both
        // calls may see the later event.
        uint64_t state = 0;
        if (notify::notify_get_state(t, &state) != notify::NOTIFY_STATUS_OK) return;
        auto r = MotionReport::fromState(state);
        if (r.hasEvent) self->deliver(r);
    });
    // token_ is still invalid here, so a later start tries again.
    if (status != notify::NOTIFY_STATUS_OK) {
        KESTROS_LOG(log::kErr, "motion: cannot start wake gesture updates");
        return;
    }
    token_ = token;
}

void WakeGestureManager::stopWakeGestureUpdates() {
    std::lock_guard l(m_);
    if (token_ == notify::NOTIFY_TOKEN_INVALID) return;
    notify::notify_cancel(token_);
    token_ = notify::NOTIFY_TOKEN_INVALID;
}

bool WakeGestureManager::isUpdating() const {
    std::lock_guard l(m_);
    return token_ != notify::NOTIFY_TOKEN_INVALID;
}

void WakeGestureManager::setCrownOrientationRight(bool right) {
    std::lock_guard l(m_);
    crownRight_ = right;
}
bool WakeGestureManager::crownOrientationRight() const {
    std::lock_guard l(m_);
    return crownRight_;
}
void WakeGestureManager::setWristOrientationRight(bool right) {
    std::lock_guard l(m_);
    wristRight_ = right;
}
bool WakeGestureManager::wristOrientationRight() const {
    std::lock_guard l(m_);
    return wristRight_;
}
void WakeGestureManager::setNightStandModeEnabled(bool enabled) {
    std::lock_guard l(m_);
    nightStand_ = enabled;
}
bool WakeGestureManager::nightStandModeEnabled() const {
    std::lock_guard l(m_);
    return nightStand_;
}

// Refused requests are counted too, but leave the mode and the configuration as they were.
// setNightStandModeEnabled changes the mode without counting or being refused.
bool WakeGestureManager::setNightStandMode(bool enabled, int64_t configuration) {
    std::lock_guard l(m_);
    ++nightStandRequests_;
    if (refusesNightStand_) return false;
    nightStand_ = enabled;
    nightStandConfiguration_ = configuration;
    return true;
}

int64_t WakeGestureManager::nightStandConfiguration() const {
    std::lock_guard l(m_);
    return nightStandConfiguration_;
}

uint64_t WakeGestureManager::nightStandRequests() const {
    std::lock_guard l(m_);
    return nightStandRequests_;
}

void WakeGestureManager::setRefusesNightStandRequestsForTests(bool refuses) {
    std::lock_guard l(m_);
    refusesNightStand_ = refuses;
}

// Takes what it needs under the lock and calls the delegate after releasing it, so the delegate
// can call the manager's setters and getters without deadlocking on m_.
void WakeGestureManager::deliver(const MotionReport& report) {
    std::shared_ptr<WakeGestureDelegate> delegate;
    bool nightStand;
    {
        std::lock_guard l(m_);
        // A report queued before a stop is not told.
        if (token_ == notify::NOTIFY_TOKEN_INVALID) return;
        delegate = delegate_.lock();
        nightStand = nightStand_;
    }
    if (!delegate) return;
    // An external tap is dropped outside night stand mode and never arrives as a gesture update.
    if (report.event == kMotionEventExternalTap) {
        if (nightStand) delegate->wakeGestureManagerDidReceiveExternalTap(*this);
        return;
    }
    delegate->wakeGestureManagerDidUpdateWakeGesture(*this, int64_t(report.event));
}

}  // namespace kestros::device
