/*
 * Decides once, on creation, whether to switch airplane mode off: it must be on, with the device
 * locked and unlockScreenType() at 2. The check runs on a serial queue, first from the
 * constructor's block and again when the radio preferences report a change. If nothing needs
 * resetting the preferences are let go at once; after a reset they are kept until the change
 * callback runs the check again and releases them.
 */
#include "Whirlex/Lock/WLXLockedAirplaneModeController.h"

#include <mutex>

#include "kestros/device/RadiosPreferences.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using namespace kestros;
namespace keybag = kestros::security::keybag;

namespace {
// The shell's log category numbered 2.
constexpr uint64_t kAirplaneLog = 0x2;
const char* text(bool b) { return b ? "YES" : "NO"; }
}  // namespace

// Held apart from the controller so that queued blocks can keep it alive while they run.
struct WLXLockedAirplaneModeController::Shared : std::enable_shared_from_this<Shared> {
    dispatch::QueuePtr queue;
    std::mutex m;
    bool canResetAirplaneMode = true;
    std::shared_ptr<device::RadiosPreferences> radios;

    // The radio preferences' change callback, on the queue.
    void airplaneModeChanged() {
        WLXLOG(kAirplaneLog, 5, "-[WLXLockedAirplaneModeController airplaneModeChanged]");
        updateAirplaneModeIfNeeded();
    }

    void updateAirplaneModeIfNeeded() {
        queue->assertCurrent();
        std::lock_guard l(m);
        if (!radios) return;
        bool airplane = radios->airplaneMode();
        bool needsPhone = keybag::unlockScreenType() == 2;
        int state = keybag::deviceLockState();
        // Locking counts as locked, since the first check is the only one that can reset.
        bool locked = state == keybag::kDeviceLockStateLocked || state == keybag::kDeviceLockStateLocking;
        WLXLOG(kAirplaneLog, 5,
               "-[WLXLockedAirplaneModeController _updateAirplaneModeIfNeeded] airplaneModeEnabled={}; "
               "needsAlphanumericPasscode={}; isPasscodeLocked={}; canResetAirplaneMode={}",
               text(airplane), text(needsPhone), text(locked), text(canResetAirplaneMode));
        if (airplane && needsPhone && locked && canResetAirplaneMode) {
            WLXLOG(kAirplaneLog, 5, "WLXLockedAirplaneModeController, resetting airplane mode");
            // Cleared before the change, so the check it triggers cannot reset again, even if
            // airplane mode is back on.
            canResetAirplaneMode = false;
            radios->setAirplaneMode(false);
            return;
        }
        WLXLOG(kAirplaneLog, 5, "WLXLockedAirplaneModeController no need to change airplane mode state");
        canResetAirplaneMode = false;
        // Let go in a later block: this may be the preferences' own callback.
        queue->async([gone = std::exchange(radios, nullptr)] {});
    }
};

WLXLockedAirplaneModeController::WLXLockedAirplaneModeController()
    : shared_(std::make_shared<Shared>()), queue_(dispatch::Queue::createSerial("com.quillon.lockedairplanemode")) {
    shared_->queue = queue_;
    std::weak_ptr<Shared> weak = shared_;
    {
        // A callback arriving early waits here until radios is assigned.
        std::lock_guard l(shared_->m);
        shared_->radios = std::make_shared<device::RadiosPreferences>(queue_, [weak] {
            if (auto s = weak.lock()) s->airplaneModeChanged();
        });
    }
    queue_->async([weak] {
        if (auto s = weak.lock()) s->updateAirplaneModeIfNeeded();
    });
}

WLXLockedAirplaneModeController::~WLXLockedAirplaneModeController() {
    // Declared outside the locked block, so the preferences are released after the mutex.
    std::shared_ptr<device::RadiosPreferences> gone;
    {
        std::lock_guard l(shared_->m);
        gone.swap(shared_->radios);
    }
}

bool WLXLockedAirplaneModeController::isListening() const {
    std::lock_guard l(shared_->m);
    return shared_->radios != nullptr;
}

}  // namespace whirlex
