// The best-app suggestion: which stored item the wearer is offered, the periodic check that also
// expires and un-suppresses items, and the clients that are told about it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "kestros/activity/BestAppProtocol.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

namespace {

namespace act = kestros::activity;

// The next check with no item in the store: never, until a trigger.
constexpr double kNoFurtherCheckSeconds = 1e99;

// User activities, notifications and hard-coded types are offered in preference to other kinds.
bool isActivityType(uint32_t type) { return type - TRKSuggestedActionTypeUserActivity < 3; }

}  // namespace

TRKPivantaItemPtr TRKPivantaManager::bestPivantaItem() const {
    double timeout = settings_->pivantaItemTimeout();
    std::optional<double> cutOff;
    if (timeout > 0) cutOff = now() - timeout;
    bool receivingAllowed = settings_->activityReceivingAllowed();
    auto items = pivantaItems();
    auto active = activeDevicesIdentifiers();

    auto eligible = [&](const TRKPivantaItemPtr& item) {
        if (auto peer = item->peerDevice(); peer && !peer->uniqueID.empty()) {
            bool present = std::any_of(active.begin(), active.end(),
                                       [&](const act::KRDevice& d) { return d.uniqueID == peer->uniqueID; });
            if (!present) return false;
        }
        // An item whose date is unknown is neither held back nor aged out on its date.
        auto when = item->knownWhen();
        if (auto until = item->supressedUntil(); until && when && *when < *until) return false;
        bool activity = isActivityType(item->actionItemType());
        if (cutOff && activity && when && *when < *cutOff) return false;
        if (!receivingAllowed && activity) return false;
        return true;
    };

    TRKPivantaItemPtr best;
    for (const auto& item : items) {
        if (!item || !eligible(item)) continue;
        if (!best) {
            best = item;
        } else if (!isActivityType(best->actionItemType()) && isActivityType(item->actionItemType())) {
            best = item;
        } else if (item->when() > best->when()) {
            best = item;
        }
    }
    return best;
}

void TRKPivantaManager::checkIfBestPivantaItemChanged() {
    if (haveBestAppChangeNotificationClients()) triggerBestApplicationNotification();
}

bool TRKPivantaManager::haveBestAppChangeNotificationClients() const {
    std::lock_guard l(bestAppSetLock_);
    return !bestAppChangeNotificationsSet_.empty();
}

void TRKPivantaManager::triggerBestApplicationNotification(double delay) {
    std::lock_guard l(objectLock_);
    double fireIn = delay;
    if (delay > 0) {
        double t = now();
        auto pending = nextBestApplicationNotificationTime_.get();
        double left = pending ? *pending - t : double(std::numeric_limits<float>::max());
        if (left > delay) nextBestApplicationNotificationTime_.set(t + delay);
        else fireIn = left;
        // An at-once request that has not run yet stays at once (see armTrigger).
        if (bestAppAtOnce_.load()) fireIn = 0;
    } else {
        bestAppAtOnce_.store(true);
    }
    if (!bestAppSource_) {
        bestAppSource_ = kestros::dispatch::TimerSource::create(mainDispatchQ_);
        std::weak_ptr<TRKPivantaManager> weak = weak_from_this();
        bestAppSource_->setHandler([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->nextBestApplicationNotificationTime_.set(std::nullopt);
            self->bestAppAtOnce_.store(false);
            self->_checkIfBestApplicationChangedThread();
        });
        bestAppSource_->resume();
    }
    kestros::time::Duration start = kestros::dispatch::TimerSource::kNever;
    if (fireIn < kTRKTriggerNeverSeconds)
        start = fireIn > 0 ? std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(fireIn))
                           : kestros::time::Duration::zero();
    bestAppSource_->setTimer(start, kestros::time::Duration::zero(),
                             std::chrono::duration_cast<kestros::time::Duration>(
                                 std::chrono::duration<double>(kTRKTriggerLeewaySeconds)));
}

void TRKPivantaManager::_checkIfBestApplicationChangedThread() {
    double next = runBestApplicationCheck();
    triggerBestApplicationNotification(next);
}

double TRKPivantaManager::runBestApplicationCheck() {
    auto token = helpersDispatchGroup_.token();
    double next = settings_->pivantaItemTimeout();
    // Without a timeout nothing ages out, and a zero or negative wait would run the check again
    // at once, for ever.
    if (next <= 0) next = kNoFurtherCheckSeconds;
    {
        std::lock_guard l(pivantaItemsLock_);
        if (pivantaItemsByUUID_.empty()) next = kNoFurtherCheckSeconds;
    }
    double t = now();
    {
        std::lock_guard l(objectLock_);
        ++bestAppSpinCount_;
        for (const auto& item : pivantaItems()) {
            if (auto removeAfter = item->removeAfter()) {
                // Due at its very time too: waiting zero seconds for it would run this pass again
                // at once, and again, until the clock moved.
                if (*removeAfter <= t) {
                    // Straight from the map: this pass is the re-check a removal would ask for.
                    std::lock_guard m(pivantaItemsLock_);
                    pivantaItemsByUUID_.erase(item->uuid());
                } else {
                    next = std::min(next, *removeAfter - t);
                }
            }
            if (auto until = item->supressedUntil()) {
                double left = *until - item->when();
                if (left <= 0) item->setSupressedUntil(std::nullopt);
                else next = std::min(next, left);
            }
        }
    }
    auto best = bestPivantaItem();
    TRKLog(kTRKLogDetail, "-- Notifying all our clients about bestApp suggestion:new={}",
           best ? best->description() : std::string("(null)"));
    notifyBestAppChanged(best, t, bestAppChangeNotificationsSet());
    return next;
}

void TRKPivantaManager::notifyBestAppChanged(const TRKPivantaItemPtr& best, double atTime,
                                             const std::vector<kestros::qpc::ObjectConnection::Ptr>& connections) {
    if (!connections.empty() && best && best->wasContinuedInfo()) best->wasContinuedInfo()->submitWasSuggestedInfo();
    std::optional<std::string> uuid, deviceIdentifier;
    std::optional<kestros::plist::Value> options;
    std::optional<std::string> bundleIdentifier, activityType, dynamicIdentifier, deviceName, deviceType;
    int64_t type = 0;
    if (best) {
        uuid = best->uuid().string();
        type = int64_t(best->actionItemType());
        options = best->options();
        bundleIdentifier = best->bundleIdentifier();
        activityType = best->activityType();
        dynamicIdentifier = best->dynamicIdentifier();
        deviceName = best->deviceName();
        if (auto peer = best->peerDevice(); peer && !peer->uniqueID.empty()) deviceIdentifier = peer->uniqueID;
        deviceType = best->deviceType();
    }
    using Response = act::TRKBestAppSuggestionManagerResponseProtocol;
    for (const auto& c : connections) {
        if (!c) continue;
        c->remoteObjectProxyWithErrorHandler<Response>([](const kestros::Error&) {})
            .call<&Response::notifyBestAppChanged>(uuid, type, options, bundleIdentifier, activityType,
                                                   dynamicIdentifier, std::optional<double>(atTime), 1.0, deviceName,
                                                   deviceIdentifier, deviceType);
    }
    if (bundleIdentifier && environment_.cloudDocsHandoff) {
        std::optional<kestros::Error> error;
        if (!environment_.cloudDocsHandoff(*bundleIdentifier, error))
            TRKLog(kTRKLogFailure, "Error when nudging cloud docs: {}",
                   error ? error->description() : std::string("(null)"));
    }
}

void TRKPivantaManager::registerForBestAppChangeNotification(const kestros::qpc::ObjectConnection::Ptr& c) {
    if (!c) return;
    c->setRemoteObjectInterface(act::bestAppSuggestionManagerResponseInterface());
    addBestAppChangeNotificationConnection(c);
    updateForcedScanning();
    if (auto best = bestPivantaItem()) notifyBestAppChanged(best, now(), {c});
}

void TRKPivantaManager::unregisterForBestAppChangeNotification(const kestros::qpc::ObjectConnection::Ptr& c) {
    if (!c) return;
    removeBestAppChangeNotificationConnection(c);
    updateForcedScanning();
}

void TRKPivantaManager::updateForcedScanning() {
    if (!scanner_) return;
    std::lock_guard l(bestAppSetLock_);
    scanner_->setForcedScanning(!bestAppChangeNotificationsSet_.empty());
}

}  // namespace trailmand
