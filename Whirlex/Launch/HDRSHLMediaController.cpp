/*
 * Keeps the shell's silent-mode flag, the system-wide ringer state and the saved preference in
 * step. A change from the system reaches the mute model, which tells the controller; a change from
 * the shell or from the saved setting enters through setRingerMuted, which also publishes the
 * system state. Both paths record the new value before announcing and saving it, and that is what
 * stops the controller's own notification from going round again. The shared controller and the
 * token for publishing live in one mutex-guarded struct.
 */
#include "Whirlex/Launch/HDRSHLMediaController.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/prefs/PairedPreferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;

namespace {
struct Shared {
    std::mutex m;
    std::shared_ptr<HDRSHLMediaController> controller;
    // Registration used for publishing the state, separate from the mute model's own; -1 means not
    // registered yet.
    int liveToken = -1;
};
Shared& shared() {
    static Shared* s = [] {
        auto* st = new Shared;
        registerSingletonReset([st] {
            // Declared before the lock, so it is destroyed after the unlock and the controller's
            // destructor does not run with the mutex held.
            std::shared_ptr<HDRSHLMediaController> gone;
            std::lock_guard lock(st->m);
            gone.swap(st->controller);
            if (st->liveToken >= 0) notify::notify_cancel(st->liveToken);
            st->liveToken = -1;
        });
        return st;
    }();
    return *s;
}
prefs::UserDefaults defaults() { return prefs::UserDefaults(wlx::kWLXSPreferencesDomain); }
}  // namespace

HDRSHLMuteModel::HDRSHLMuteModel(std::weak_ptr<HDRSHLMuteModelDelegate> delegate) {
    std::weak_ptr<bool> alive = alive_;
    notify::notify_register_dispatch(kHDRSHLRingerStateNotification, &token_, dispatch::Queue::main(),
                                     [this, alive](int) {
                                         // The token is cancelled in the destructor, but a call
                                         // may already be waiting on the main queue; this test
                                         // stops it from touching a destroyed model.
                                         if (!alive.lock()) return;
                                         setSystemMuted(isRingerStateMuted());
                                     });
    // The initial state is taken before the delegate is set, as the model's creator sets it after.
    setSystemMuted(isRingerStateMuted());
    delegate_ = std::move(delegate);
}

HDRSHLMuteModel::~HDRSHLMuteModel() {
    alive_.reset();
    if (token_ >= 0) notify::notify_cancel(token_);
    token_ = -1;
}

bool HDRSHLMuteModel::isRingerStateMuted() const {
    if (token_ < 0) return false;
    // The state starts as 1, ringer on, and is put back to 1 when the read fails, so a failure
    // reads as not muted.
    uint64_t state = 1;
    if (notify::notify_get_state(token_, &state) != notify::NOTIFY_STATUS_OK) state = 1;
    return state == 0;
}

void HDRSHLMuteModel::setSystemMuted(bool muted) {
    if (muted == systemMuted_) return;
    systemMuted_ = muted;
    if (auto d = delegate_.lock()) d->muteModelDidChangeState(*this);
}

// Leaves systemMuted_ alone: the post comes back to the handler registered in the constructor,
// which reads the new state. The state is set before the post so that listeners find the new
// value.
void HDRSHLMuteModel::setMuted(bool muted) {
    if (token_ < 0) return;
    notify::notify_set_state(token_, muted ? 0 : 1);
    notify::notify_post(kHDRSHLRingerStateNotification);
}

std::shared_ptr<HDRSHLMediaController> HDRSHLMediaController::sharedInstance() {
    auto& s = shared();
    std::unique_lock lock(s.m);
    if (!s.controller) {
        s.controller = std::make_shared<HDRSHLMediaController>();
        auto c = s.controller;
        // start runs after the unlock, so code it reaches can call sharedInstance or publish the
        // state without blocking on this mutex.
        lock.unlock();
        c->start();
        return c;
    }
    return s.controller;
}

// Separate from the constructor because weak_from_this is empty until a shared_ptr owns the
// object.
void HDRSHLMediaController::start() {
    muteModel_ = std::make_unique<HDRSHLMuteModel>(weak_from_this());
    std::weak_ptr<HDRSHLMediaController> weak = weak_from_this();
    // Captures a weak pointer, so the registration does not keep the controller alive.
    notify::SystemCenter::shared().addObserver(this, "PeltoRingerMutedChangedNotification", [weak](const std::string&) {
        if (auto self = weak.lock()) self->setRingerMuted(self->lastSavedRingerMutedState());
    });
}

HDRSHLMediaController::~HDRSHLMediaController() { notify::SystemCenter::shared().removeObserver(this, "PeltoRingerMutedChangedNotification"); }

void HDRSHLMediaController::muteModelDidChangeState(HDRSHLMuteModel& model) {
    // initialized_ lets the first report through even when it equals the default of false. This
    // path does not publish the state, since the state is where the report came from.
    if (model.isMuted() == ringerMuted_ && initialized_) return;
    initialized_ = true;
    ringerMuted_ = model.isMuted();
    notify::NotificationCenter::defaultCenter().post(HDRSHLRingerChangedNotification);
    setSavedRingerMutedState(ringerMuted_);
}

void HDRSHLMediaController::setRingerMuted(bool muted) {
    if (muted == ringerMuted_ && initialized_) return;
    initialized_ = true;
    // Set before publishing. For setRingerMuted(true) the state becomes 0, the model reports
    // muted, and muteModelDidChangeState finds the values equal and returns, so the change is
    // announced and saved once.
    ringerMuted_ = muted;
    setLiveRingerMutedState(muted);
    notify::NotificationCenter::defaultCenter().post(HDRSHLRingerChangedNotification);
    setSavedRingerMutedState(muted);
}

bool HDRSHLMediaController::lastSavedRingerMutedState() const {
    auto d = defaults();
    d.synchronize();
    return d.boolForKey(kHDRSHLRingerMutedKey);
}

void HDRSHLMediaController::setLiveRingerMutedState(bool muted) {
    auto& s = shared();
    int token;
    {
        std::lock_guard lock(s.m);
        // Registers on first use and keeps the token for later calls; after a failure it stays -1,
        // so the next call tries again.
        if (s.liveToken < 0 &&
            notify::notify_register_check(kHDRSHLRingerStateNotification, &s.liveToken) != notify::NOTIFY_STATUS_OK)
            s.liveToken = -1;
        token = s.liveToken;
    }
    if (token < 0) return;
    notify::notify_set_state(token, muted ? 0 : 1);
    notify::notify_post(kHDRSHLRingerStateNotification);
}

void HDRSHLMediaController::setSavedRingerMutedState(bool muted) {
    auto d = defaults();
    // An absent value reads as not muted, the same as lastSavedRingerMutedState answers.
    if (d.boolForKey(kHDRSHLRingerMutedKey) == muted) return;
    d.setBool(muted, kHDRSHLRingerMutedKey);
    d.synchronize();
    prefs::PairedPreferencesManager().backupUserDefaultsDomain(wlx::kWLXSPreferencesDomain, {kHDRSHLRingerMutedKey});
}

}  // namespace whirlex

// Plug-ins observe the ringer change under this exported name.
extern "C" __attribute__((visibility("default"))) const char* const HDRSHLRingerChangedNotification =
    whirlex::HDRSHLRingerChangedNotification;
