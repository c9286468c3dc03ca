#include "trailmand/Server/TRKPivantaManager.h"

#include <cmath>

#include "kestros/activity/ActivityLibrary.h"
#include "kestros/activity/DebugManager.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/Connection.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/time/Clock.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKPivantaManagerSystemState.h"

namespace trailmand {

namespace {

using kestros::dispatch::TimerSource;

// The library is opened at the first lookup and keeps its classes from then on.
const kestros::activity::library::ActivityClass* activityClass(const char* name) {
    return kestros::activity::library::classNamed(name);
}

kestros::time::Duration secondsToDuration(double seconds) {
    if (!(seconds < kTRKTriggerNeverSeconds)) return TimerSource::kNever;
    if (!(seconds > 0)) return kestros::time::Duration::zero();
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(seconds));
}

const kestros::time::Duration kLeeway =
    std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kTRKTriggerLeewaySeconds));

}  // namespace

struct TRKPivantaManager::Private {};

double TRKPivantaManager::now() { return kestros::time::absoluteTime(); }

TRKPivantaManager::TRKPivantaManager(Private, TRKPivantaManagerEnvironment environment)
    : environment_(std::move(environment)) {}

std::shared_ptr<TRKPivantaManager> TRKPivantaManager::pivantaManager(TRKPivantaManagerEnvironment environment) {
    auto manager = std::make_shared<TRKPivantaManager>(Private{}, std::move(environment));
    manager->init();
    return manager;
}

void TRKPivantaManager::init() {
    mainDispatchQ_ = kestros::dispatch::Queue::createSerial(kTRKManagerQueueLabel);
    suspended_.store(true);
    managerIdentifier_ = kestros::UUID::createString();
    creationTime_ = now();

    auto self = shared_from_this();
    if (auto c = activityClass(kTRKAdvertiserClassName); c && c->sharedInstance) {
        advertiser_ = std::dynamic_pointer_cast<kestros::activity::KRActivityAdvertiser>(c->sharedInstance());
        if (advertiser_) advertiser_->setDelegate(std::weak_ptr<kestros::activity::KRActivityAdvertiserDelegate>(self));
    }
    if (auto c = activityClass(kTRKScannerClassName); c && c->create) {
        scanner_ = std::dynamic_pointer_cast<kestros::activity::KRActivityScanner>(c->create());
        if (scanner_) scanner_->setDelegate(std::weak_ptr<kestros::activity::KRActivityScannerDelegate>(self));
    }
    if (!advertiser_ || !scanner_)
        TRKLog(kTRKLogFailure, "The platform's activity advertiser or scanner is not available; not advertising or scanning.");

    if (environment_.makeClientsController) clientsController_ = environment_.makeClientsController(self);

    // Not resumed here: resuming the manager starts the services.
    bestAppsListener_ = kestros::qpc::ObjectListener::forService(environment_.bestAppServiceName);
    if (bestAppsListener_) {
        bestAppsListener_->setDelegate(std::weak_ptr<kestros::qpc::ListenerDelegate>(self));
        bestAppsListener_->queue()->setTarget(mainDispatchQ_);
    } else {
        TRKLog(kTRKLogFailure, "*** Could not listen on {}: the name is served already.", environment_.bestAppServiceName);
    }

    settings_ = std::make_unique<TRKPivantaSettings>(TRKManagerSystemStateInputs(
        self, environment_.systemStateInputs ? environment_.systemStateInputs : TRKPlatformSystemStateInputs()));
    // The debug switches are the daemon's own preferences (registered with its defaults, set by its
    // administrators), so the debug manager reads and watches this domain for as long as the
    // manager lives.
    auto& debug = kestros::activity::KRDebugManager::shared();
    debug.setPreferenceDomain(kTRKPreferenceDomain);
    debug.startObservingPreferenceKeys();

    int lockState = environment_.deviceLockState ? environment_.deviceLockState()
                                                 : kestros::security::keybag::deviceLockState();
    switch (lockState) {
        case kestros::security::keybag::kDeviceLockStateLocked:
        case kestros::security::keybag::kDeviceLockStateLocking:
            deviceUILocked_.store(true);
            break;
        case kestros::security::keybag::kDeviceLockStateUnlocked:
        case kestros::security::keybag::kDeviceLockStateDisabled:
            deviceUILocked_.store(false);
            break;
        default:
            TRKLog(kTRKLogDetail, "The device lock state query gave an unexpected result, {}; assuming the device is locked.",
                   lockState);
            deviceUILocked_.store(true);
            break;
    }

    pingMode_.store(false);
    avgPingTime_.set(-2.0);

    kestros::notify::notify_post(kTRKReconnectionNotification);
}

TRKPivantaManager::~TRKPivantaManager() {
    kestros::activity::KRDebugManager::shared().stopObservingPreferenceKeys();
    releaseSystemState();
    for (auto* s : {&pickSource_, &updateSource_, &idleSource_, &bestAppSource_})
        if (*s) (*s)->cancel();
    if (bestAppsListener_) bestAppsListener_->invalidate();
}

// ---- Best-app subscribers.

std::vector<kestros::qpc::ObjectConnection::Ptr> TRKPivantaManager::bestAppChangeNotificationsSet() const {
    std::lock_guard l(bestAppSetLock_);
    return bestAppChangeNotificationsSet_;
}

void TRKPivantaManager::addBestAppChangeNotificationConnection(const kestros::qpc::ObjectConnection::Ptr& c) {
    if (!c) return;
    std::lock_guard l(bestAppSetLock_);
    for (const auto& e : bestAppChangeNotificationsSet_)
        if (e == c) return;
    bestAppChangeNotificationsSet_.push_back(c);
}

void TRKPivantaManager::removeBestAppChangeNotificationConnection(const kestros::qpc::ObjectConnection::Ptr& c) {
    std::lock_guard l(bestAppSetLock_);
    std::erase(bestAppChangeNotificationsSet_, c);
}

// ---- Best-app service acceptance.

bool TRKPivantaManager::shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                                  const kestros::qpc::ObjectConnection::Ptr& connection) {
    if (&listener != bestAppsListener_.get()) {
        connection->invalidate();
        return true;
    }
    if (environment_.configureBestAppConnection) environment_.configureBestAppConnection(shared_from_this(), connection);
    auto entitled = connection->valueForEntitlement(kTRKBestAppEntitlement);
    bool allowed = entitled && entitled->type() == kestros::qpc::Type::Bool && entitled->boolValue();
    // The transport, never the peer, says which user the peer runs as.
    if (!allowed && connection->qpcConnection()) {
        auto peer = kestros::qpc::Connection::from(connection->qpcConnection());
        if (peer && peer->peer().uid == 0) allowed = true;
    }
    if (allowed) {
        connection->resume();
    } else {
        TRKLog(kTRKLogFailure,
               "*** Attempt to access BestAppSuggestion qpc interface fror process pid={}, which doesn't have the {} "
               "entitlement",
               long(connection->processIdentifier()), kTRKBestAppEntitlement);
        connection->invalidate();
    }
    return true;
}

// ---- Deferred triggers.

void TRKPivantaManager::armTrigger(std::shared_ptr<TimerSource>& source, TRKProperty<std::optional<double>>& nextTime,
                                   double delay, bool earliestWins, void (TRKPivantaManager::*pass)(),
                                   std::atomic<bool>* atOnce) {
    std::lock_guard l(objectLock_);
    if (!source) {
        source = TimerSource::create(mainDispatchQ_);
        std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
        auto* next = &nextTime;
        source->setHandler([weak, next, pass, atOnce] {
            auto self = weak.lock();
            if (!self) return;
            next->set(std::nullopt);
            if (atOnce) atOnce->store(false);
            ((*self).*pass)();
        });
        source->resume();
    }
    if (!(delay > 0)) {
        // At once, so without leeway (the timer would otherwise wait for the end of its window);
        // the recorded time stays.
        if (atOnce) atOnce->store(true);
        source->setTimer(kestros::time::Duration::zero(), kestros::time::Duration::zero(),
                         kestros::time::Duration::zero());
        return;
    }
    double t = now();
    auto recorded = nextTime.get();
    double fireIn = delay;
    if (earliestWins) {
        if (!recorded || *recorded - t > delay) nextTime.set(t + delay);
        else fireIn = *recorded - t;
        // An at-once request not yet run is the earliest: a pass that re-arms itself at its end
        // would otherwise swallow a trigger that came while it ran.
        if (atOnce && atOnce->load()) {
            source->setTimer(kestros::time::Duration::zero(), kestros::time::Duration::zero(),
                             kestros::time::Duration::zero());
            return;
        }
    } else {
        // Picking: the recorded time only moves earlier, the timer follows the latest request.
        if (!recorded || t + delay < *recorded) nextTime.set(t + delay);
    }
    source->setTimer(secondsToDuration(fireIn), kestros::time::Duration::zero(), kLeeway);
}

void TRKPivantaManager::triggerPickingNewAdvertisedItem(double delay) {
    std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
    mainDispatchQ_->async([weak, delay] {
        auto self = weak.lock();
        if (!self) return;
        self->armTrigger(self->pickSource_, self->nextPickAdvertisementTime_, delay, false,
                         &TRKPivantaManager::_determineItemToAdvertiseForRelavoThread, nullptr);
    });
}

void TRKPivantaManager::triggerUpdateAdvertisement(double delay) {
    armTrigger(updateSource_, nextUpdateAdvertisementTime_, delay, true, &TRKPivantaManager::_updateAdvertisementThread,
               &updateAtOnce_);
}

void TRKPivantaManager::triggerUserIdleDetermination(double delay) {
    armTrigger(idleSource_, nextDetermineUserIdleTime_, delay, true, &TRKPivantaManager::_determineUserIdleThread,
               &idleAtOnce_);
}

}  // namespace trailmand
