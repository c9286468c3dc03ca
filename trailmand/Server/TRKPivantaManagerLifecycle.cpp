// Starting and stopping the manager's work. Resuming subscribes the manager to the system-state
// notifications that drive advertising, reads their first values, resumes the two services and
// starts the passes; suspending undoes that, apart from the backlight and battery-saver
// registrations, and waits for the passes that run.

#include <cstdio>
#include <cstdlib>

#include "kestros/device/BatterySaver.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/scene/ShellEventObserver.h"
#include "kestros/security/PasscodeStore.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/TRKPivantaManagerSystemState.h"

namespace trailmand {

namespace {

namespace notify = kestros::notify;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;

// Registers name on queue with a handler that runs the member on the manager while it lives.
int registerFor(const char* name, const kestros::dispatch::QueuePtr& queue, std::weak_ptr<TRKPivantaManager> weak,
                void (TRKPivantaManager::*handler)(int)) {
    int token = notify::NOTIFY_TOKEN_INVALID;
    uint32_t status = notify::notify_register_dispatch(name, &token, queue, [weak, handler](int t) {
        if (auto self = weak.lock()) ((*self).*handler)(t);
    });
    if (status != notify::NOTIFY_STATUS_OK) {
        TRKLog(kTRKLogFailure, "*** Could not register for {}, status {}", name, status);
        return 0;
    }
    return token;
}

std::optional<uint64_t> stateOf(int token) {
    uint64_t state = 0;
    if (token <= 0 || notify::notify_get_state(token, &state) != notify::NOTIFY_STATUS_OK) return std::nullopt;
    return state;
}

}  // namespace

void TRKPivantaManager::resume() {
    std::lock_guard l(objectLock_);
    if (!suspended_.load()) return;
    suspended_.store(false);
    auto& o = systemStateObservers();
    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();

    auto& center = notify::DistributedCenter::defaultCenter();
    for (auto [name, token] : {std::pair{kTRKScreenSaverDidStartNotification, &o.screenSaverStart},
                               std::pair{kTRKScreenSaverDidStopNotification, &o.screenSaverStop}}) {
        if (*token != notify::ObserverToken()) continue;
        auto added = center.addImmediateObserver(name, std::nullopt, [weak](const notify::DistributedNotification& n) {
            if (auto self = weak.lock()) self->distributedNotificationHook(n.name);
        });
        if (added) *token = *added;
        else TRKLog(kTRKLogFailure, "*** Could not observe {}: {}", name, added.error().description());
    }
    center.setSuspended(false);

    if (systemPreferenceChangedToken() == 0) {
        int token = notify::NOTIFY_TOKEN_INVALID;
        if (notify::notify_register_dispatch(kTRKActivityContinuationChangedNotification, &token, mainDispatchQ_,
                                             [weak](int) {
                                                 if (auto self = weak.lock()) self->continuationSwitchChanged();
                                             }) == notify::NOTIFY_STATUS_OK)
            setSystemPreferenceChangedToken(token);
    }
    if (systemPreferenceChangedToken() > 0) notify::notify_resume(systemPreferenceChangedToken());

    setUiLockStatusToken(registerFor(kTRKUILockStateNotification, Queue::global(Priority::High), weak,
                                     &TRKPivantaManager::lockStateChanged));

    o.shellEvents = std::make_unique<kestros::scene::ShellEventObserver>();
    auto started = o.shellEvents->start(Queue::main(), [weak](kestros::scene::ShellEvent e) {
        if (auto self = weak.lock()) self->shellEvent(int(e));
    });
    if (started) {
        o.shellEvents->observe(kestros::scene::ShellEvent::Dimmed);
        o.shellEvents->observe(kestros::scene::ShellEvent::Undimmed);
    } else {
        TRKLog(kTRKLogFailure, "*** Could not start the shell's event observer: {}", started.error().description());
    }

    if (backlightLevelToken() == 0) {
        setBacklightLevelToken(
            registerFor(kTRKBacklightChangedNotification, Queue::main(), weak, &TRKPivantaManager::backlightChanged));
        if (auto state = stateOf(backlightLevelToken())) setBacklightOn(*state != 0);
    }
    if (batterySaverModeToken() == 0) {
        setBatterySaverModeToken(registerFor(kestros::device::kBatterySaverModeNotification, Queue::main(), weak,
                                             &TRKPivantaManager::batterySaverChanged));
        if (auto state = stateOf(batterySaverModeToken())) setBatterySaverModeEnabled(*state != 0);
    }
    if (systemIdleActivityNotificationToken() == 0)
        setSystemIdleActivityNotificationToken(registerFor(kTRKSystemUserActivityNotification,
                                                           Queue::global(Priority::High), weak,
                                                           &TRKPivantaManager::userActivityChanged));
    if (managedSettingsChangedNotificationToken() == 0) {
        int token = notify::NOTIFY_TOKEN_INVALID;
        if (notify::notify_register_dispatch(kestros::prefs::mdm::kEffectiveSettingsChangedNotification, &token,
                                             Queue::global(Priority::High), [weak](int) {
                                                 if (auto self = weak.lock()) self->managedSettingsChanged();
                                             }) == notify::NOTIFY_STATUS_OK)
            setManagedSettingsChangedNotificationToken(token);
    }

    resumeListeningForBluetooth();

    if (clientsController_) clientsController_->resume();
    if (bestAppsListener_) bestAppsListener_->resume();
    if (advertiser_) {
        mainDispatchQ_->async([weak] {
            if (auto self = weak.lock()) self->_determineWhenSystemGoesIdleThread();
        });
        mainDispatchQ_->async([weak] {
            if (auto self = weak.lock()) self->_determineItemToAdvertiseForRelavoThread();
        });
    }
    mainDispatchQ_->async([weak] {
        if (auto self = weak.lock()) self->_checkForBestAppChangedThread();
    });
}

void TRKPivantaManager::suspend() {
    {
        std::lock_guard l(objectLock_);
        auto& o = systemStateObservers();
        if (!suspended_.load()) {
            suspended_.store(true);
            if (clientsController_) clientsController_->suspend();
            if (bestAppsListener_) bestAppsListener_->suspend();
        }
        if (int token = systemIdleActivityNotificationToken(); token != 0) {
            notify::notify_cancel(token);
            setSystemIdleActivityNotificationToken(0);
        }
        if (int token = managedSettingsChangedNotificationToken(); token != 0) {
            TRKLog(kTRKLogDetail, "-- Cancelling the managed settings changed notification registration, token {}", token);
            notify::notify_cancel(token);
            setManagedSettingsChangedNotificationToken(0);
        }
        if (int token = systemPreferenceChangedToken(); token > 0) notify::notify_suspend(token);
        nextUpdateAdvertisementTime_.set(std::nullopt);

        auto& center = notify::DistributedCenter::defaultCenter();
        for (auto* token : {&o.screenSaverStart, &o.screenSaverStop}) {
            if (*token != notify::ObserverToken()) center.removeObserver(*token);
            *token = notify::ObserverToken();
        }
        if (int token = uiLockStatusToken(); token != 0) notify::notify_cancel(token);
        setUiLockStatusToken(0);
        if (o.shellEvents) o.shellEvents->stop();
        o.shellEvents.reset();

        // Until the first unlock the idle pass keeps advertising suspended; the first unlock wakes it.
        if (!settings_->unlockedSinceBoot() && o.keyStoreLockStatusToken == 0) {
            std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
            int token = notify::NOTIFY_TOKEN_INVALID;
            if (notify::notify_register_dispatch(kestros::security::keybag::kLockStatusNotification, &token, Queue::main(),
                                                 [weak](int t) {
                                                     auto self = weak.lock();
                                                     if (!self) return;
                                                     self->triggerUserIdleDetermination();
                                                     notify::notify_cancel(t);
                                                     std::lock_guard l(self->objectLock_);
                                                     if (self->observers_ && self->observers_->keyStoreLockStatusToken == t)
                                                         self->observers_->keyStoreLockStatusToken = 0;
                                                 }) == notify::NOTIFY_STATUS_OK)
                o.keyStoreLockStatusToken = token;
        }
        suspendListeningForBluetooth();
    }
    // The passes that run now finish first; they run on the manager's queue, so this must not.
    if (!mainDispatchQ_->isCurrent()) helpersDispatchGroup_.wait(kestros::dispatch::kForever);
}

void TRKPivantaManager::triggerAll() {
    triggerPickingNewAdvertisedItem(0.01);
    triggerUpdateAdvertisement(0.02);
    triggerUserIdleDetermination(0.03);
    triggerBestApplicationNotification(0.04);
}

void TRKPivantaManager::terminate() {
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace trailmand
