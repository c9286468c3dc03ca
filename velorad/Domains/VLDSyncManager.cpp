#include "velorad/Domains/VLDSyncManager.h"

#include <algorithm>
#include <map>

#include "kestros/af/AFLog.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Daemon/VLDUtilities.h"

namespace {

namespace af = kestros::af;
namespace vco = kestros::vco;
using AnchorPtr = VLDSyncManager::AnchorPtr;

template <class... Args>
void logSync(int level, fmt::format_string<Args...> format, Args&&... args) {
    af::AFLog(level, af::AFLogContext::Service, format, std::forward<Args>(args)...);
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

std::string anchorName(const AnchorPtr& anchor) {
    if (!anchor) return "(none)";
    std::string name = VLDNormalizedKeyForAnchor(*anchor);
    return name.empty() ? "(no key)" : name;
}

std::string keyOf(const AnchorPtr& anchor) { return anchor ? anchor->key().value_or("(no key)") : "(none)"; }

}  // namespace

std::shared_ptr<VLDSyncManager> VLDSyncManager::initWithAccount(std::shared_ptr<VLDAccount> account,
                                                                std::shared_ptr<VLDServiceManager> serviceManager,
                                                                kestros::dispatch::QueuePtr serialQueue) {
    return std::make_shared<VLDSyncManager>(std::move(account), std::move(serviceManager), std::move(serialQueue));
}

VLDSyncManager::VLDSyncManager(std::shared_ptr<VLDAccount> account, std::shared_ptr<VLDServiceManager> serviceManager,
                               kestros::dispatch::QueuePtr queue)
    : account_(std::move(account)), serviceManager_(std::move(serviceManager)), queue_(std::move(queue)) {}

std::vector<std::string> VLDSyncManager::aggressiveSyncKeys() { return {kVLDSyncKeyApplications, kVLDSyncKeyHomeNames}; }

bool VLDSyncManager::_needsSync() {
    if (syncNeededOverride_) {
        syncNeededOverride_ = false;
        return true;
    }
    return af::AFSyncIsNeeded();
}

std::vector<AnchorPtr> VLDSyncManager::_sortedAnchorsFromAnchors(const std::vector<AnchorPtr>& anchors) {
    if (anchors.empty()) return {};
    std::vector<AnchorPtr> front;
    std::map<std::string, AnchorPtr> byKey;
    for (const auto& anchor : anchors) {
        if (!anchor) continue;
        auto key = anchor->key();
        auto slot = anchor->intentSlotName();
        if (key && (!slot || slot->empty())) {
            byKey[*key] = anchor;
        } else {
            front.push_back(anchor);
        }
    }
    static const char* const preferredOrder[] = {kVLDSyncKeyContacts, kVLDSyncKeyHomeNames};
    std::vector<AnchorPtr> preferred;
    for (auto it = std::rbegin(preferredOrder); it != std::rend(preferredOrder); ++it) {
        if (auto found = byKey.find(*it); found != byKey.end()) {
            preferred.push_back(found->second);
            byKey.erase(found);
        }
    }
    std::vector<AnchorPtr> out = std::move(front);
    for (auto& [key, anchor] : byKey) out.push_back(anchor);
    out.insert(out.end(), preferred.begin(), preferred.end());
    return out;
}

void VLDSyncManager::prepareSyncWithAnchors(const std::vector<AnchorPtr>& anchors, std::shared_ptr<VLDSyncManagerDelegate> delegate) {
    if (syncing_) {
        // The caller broke the protocol; the run in progress stays as it is.
        logSync(3, "Already have a sync delegate, is sync still in progress?");
        return;
    }
    if (!delegate) {
        logSync(3, "Sync Manager asked to prepare a sync without a delegate; ignoring");
        return;
    }
    delegate_ = delegate;
    syncing_ = true;
    currentSyncID_ = VLDCreateUUIDString();
    logSync(6, "Preparing sync with ID {}", *currentSyncID_);
    anchorsToSync_ = _sortedAnchorsFromAnchors(anchors);
    syncedAnchors_.clear();
    std::weak_ptr<VLDSyncManager> weak = weak_from_this();
    continueBlock_ = [weak](bool) {
        if (auto self = weak.lock()) self->_continueSync();
    };
    timedoutServices_.clear();
}

void VLDSyncManager::beginAggressiveSyncWithAnchors(const std::vector<AnchorPtr>& anchors,
                                                    std::shared_ptr<VLDSyncManagerDelegate> delegate) {
    auto allowed = aggressiveSyncKeys();
    std::vector<AnchorPtr> taken;
    for (const auto& anchor : anchors) {
        if (!anchor || !anchor->key()) continue;
        auto it = std::find(allowed.begin(), allowed.end(), *anchor->key());
        if (it == allowed.end()) continue;
        taken.push_back(anchor);
        allowed.erase(it);
    }
    for (const auto& key : allowed) {
        auto empty = vco::VCOSyncAnchor::create();
        empty->setKey(key);
        taken.push_back(std::move(empty));
    }
    if (taken.empty()) return;
    if (syncing_) {
        logSync(3, "Already have a sync delegate, is sync still in progress?");
        return;
    }
    isAggressivelySyncing_ = true;
    std::string names;
    for (const auto& a : taken) names += (names.empty() ? "" : ", ") + anchorName(a);
    logSync(6, "Preparing aggressive sync with anchors {}", names);
    prepareSyncWithAnchors(taken, std::move(delegate));
    continueSync();
}

void VLDSyncManager::continueSync() {
    if (!continueBlock_) {
        logSync(6, "Sync Manager isn't waiting on a continue, ignoring request");
        return;
    }
    logSync(6, "Continuing sync");
    _invokeContinueBlockWithKeepGoingArgument(true);
}

void VLDSyncManager::_invokeContinueBlockWithKeepGoingArgument(bool keepGoing) {
    auto block = std::move(continueBlock_);
    continueBlock_ = nullptr;
    if (block) block(keepGoing);
}

void VLDSyncManager::_continueSync() {
    std::shared_ptr<VLDService> service;
    while (true) {
        if (anchorsToSync_.empty()) {
            currentAnchor_ = nullptr;
            break;
        }
        currentAnchor_ = anchorsToSync_.back();
        anchorsToSync_.pop_back();
        if (auto key = currentAnchor_->key()) service = serviceManager_->serviceForSyncAnchorKey(*key);
        if (!service)
            service = serviceManager_->serviceForSyncAppBundleId(currentAnchor_->appBundleId().value_or(""),
                                                                 currentAnchor_->intentSlotName().value_or(""));
        if (service) break;
        logSync(3, "Sync manager couldn't find connection for anchor key {}. Moving on.", keyOf(currentAnchor_));
    }
    if (!currentAnchor_) {
        _finishSync();
        return;
    }

    af::AFSyncInfo info;
    info.key = currentAnchor_->key();
    info.applicationBundleIdentifier = currentAnchor_->appBundleId();
    info.intentSlotName = currentAnchor_->intentSlotName();
    if (forceResetOnNextSync_) {
        logSync(6, "Forcing a reset on key {}", keyOf(currentAnchor_));
    } else {
        info.anchor = currentAnchor_->generation();
        info.validity = currentAnchor_->validity();
        info.count = currentAnchor_->count();
    }

    service->setDelegate(weak_from_this());
    currentSyncShouldCancel_ = false;
    currentSyncService_ = service;
    std::weak_ptr<VLDSyncManager> weak = weak_from_this();
    std::weak_ptr<VLDService> weakService = service;
    std::string syncID = currentSyncID_.value_or("");
    auto queue = queue_;
    service->beginSyncForInfo(info, [weak, weakService, syncID, info, queue](std::shared_ptr<const VLDSyncChunkInfo> chunk,
                                                                              VLDService::SyncContinue next,
                                                                              std::optional<kestros::Error> error) {
        queue->async([weak, weakService, syncID, info, chunk = std::move(chunk), next = std::move(next), error = std::move(error)]() mutable {
            auto self = weak.lock();
            if (!self) {
                if (next) next(false);
                return;
            }
            self->_handleChunk(weakService.lock(), syncID, info, std::move(chunk), std::move(next), std::move(error));
        });
    });
}

void VLDSyncManager::_handleChunk(const std::shared_ptr<VLDService>& service, const std::string& syncID, const af::AFSyncInfo& info,
                                  VLDSyncChunkInfoPtr chunk, VLDService::SyncContinue next, std::optional<kestros::Error> error) {
    if (!service || service != currentSyncService_) {
        logSync(6, "Ignoring sync chunk for service {} that's not our current service {}", service ? service->identifier() : "(gone)",
                currentSyncService_ ? currentSyncService_->identifier() : "(none)");
        if (next) next(false);
        return;
    }
    if (!currentSyncID_ || syncID != *currentSyncID_) {
        logSync(6, "Ignoring sync chunk for ID {} that's not our current ID {}", syncID, currentSyncID_.value_or("(none)"));
        if (next) next(false);
        return;
    }
    if (!next) {
        service->setDelegate({});
        currentSyncService_ = nullptr;
        // A step of this service that the delegate still holds is dead now: left stored, it would
        // turn the next anchor's first chunk away.
        continueBlock_ = nullptr;
        // A sync that failed or timed out did not bring the server up to date.
        if (error)
            logSync(3, "Sync of {} ended with error {}; not recorded as synced", anchorName(currentAnchor_), error->description());
        _currentAnchorFinishedWithSuccess(!currentSyncShouldCancel_ && !error);
        return;
    }
    _syncingService(info, std::move(chunk), std::move(next));
}

void VLDSyncManager::_syncingService(const af::AFSyncInfo& info, VLDSyncChunkInfoPtr chunk, VLDService::SyncContinue next) {
    if (continueBlock_) {
        // The stored step stays the one the delegate will use; the extra chunk is not sent.
        logSync(3, "Not expecting a sync chunk; already have a continue block");
        next(false);
        return;
    }
    if (currentSyncShouldCancel_) {
        next(false);
        return;
    }
    auto delegate = delegate_.lock();
    if (!delegate) {
        // Nobody is left to send the chunk or continue the run: waiting would hold it for good.
        logSync(3, "Sync delegate went away; ending the sync");
        next(false);
        reset();
        return;
    }
    continueBlock_ = std::move(next);
    if (!chunk) chunk = std::make_shared<VLDSyncChunkInfo>();
    delegate->syncManagerChunkForSyncInfo(*this, info, chunk);
}

void VLDSyncManager::_currentAnchorFinishedWithSuccess(bool success) {
    if (success && currentAnchor_) {
        syncedAnchors_.push_back(currentAnchor_);
        if (auto key = currentAnchor_->key(); key && account_) account_->setLastSyncDate(kestros::time::absoluteTime(), *key);
    }
    currentAnchor_ = nullptr;
    _continueSync();
}

void VLDSyncManager::_finishSync() {
    std::vector<std::string> keys;
    for (const auto& anchor : syncedAnchors_)
        if (auto key = anchor->key()) keys.push_back(*key);
    if (!syncedAnchors_.empty() && account_) account_->save();

    auto delegate = delegate_.lock();
    delegate_.reset();
    syncing_ = false;
    currentAnchor_ = nullptr;
    anchorsToSync_.clear();
    syncedAnchors_.clear();
    currentSyncID_.reset();
    timedoutServices_.clear();
    bool aggressive = isAggressivelySyncing_;
    // An aggressive run leaves a pending forced reset for the next normal run.
    if (!aggressive) forceResetOnNextSync_ = false;
    isAggressivelySyncing_ = false;
    if (delegate) delegate->syncManagerFinishedSyncForKeys(*this, keys, !aggressive);
    kestros::notify::notify_post(af::kAFSyncDidFinishNotification);
}

bool VLDSyncManager::_isCurrentAnchor(const AnchorPtr& anchor) const {
    if (!anchor || !currentAnchor_) return anchor == currentAnchor_;
    return sameText(anchor->key(), currentAnchor_->key()) && sameText(anchor->appBundleId(), currentAnchor_->appBundleId()) &&
           sameText(anchor->intentSlotName(), currentAnchor_->intentSlotName());
}

void VLDSyncManager::cancelSyncForAnchor(const AnchorPtr& anchor) { _cancelCurrentAnchorIfMatches(anchor); }

void VLDSyncManager::_cancelCurrentAnchorIfMatches(const AnchorPtr& anchor) {
    if (currentAnchor_ && _isCurrentAnchor(anchor)) {
        logSync(6, "Canceling sync for anchor {}", anchorName(anchor));
        currentSyncShouldCancel_ = true;
        _invokeContinueBlockWithKeepGoingArgument(false);
        return;
    }
    logSync(6, "Ignoring sync cancel for anchor {}. Current anchor is {}", anchorName(anchor), anchorName(currentAnchor_));
}

void VLDSyncManager::serviceTimedoutForSync(VLDService& service) {
    timedoutServices_.insert(service.identifier());
    if (timedoutServices_.size() >= kVLDSyncMaxTimedOutServices) {
        logSync(4, "Too many plugins have timed out for sync, reset and try later");
        reset();
    }
}

void VLDSyncManager::reset() {
    bool inProgress = isSyncing();
    auto delegate = delegate_.lock();
    if (currentAnchor_) _cancelCurrentAnchorIfMatches(currentAnchor_);
    delegate_.reset();
    syncing_ = false;
    getAnchorsRequest_ = nullptr;
    currentAnchor_ = nullptr;
    syncedAnchors_.clear();
    anchorsToSync_.clear();
    continueBlock_ = nullptr;
    currentSyncService_ = nullptr;
    currentSyncID_.reset();
    timedoutServices_.clear();
    // A dropped aggressive run must not make the next normal run finish as an aggressive one.
    isAggressivelySyncing_ = false;
    if (inProgress) {
        logSync(4, "In progress sync has been reset");
        if (delegate) delegate->syncManagerDidResetInProgressSync(*this);
    }
}
