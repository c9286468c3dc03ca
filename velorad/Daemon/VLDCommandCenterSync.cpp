// The command centre's side of anchor sync: it asks the server for its anchors, lets the sync
// manager walk them through the domain services, sends their chunks with a small window of
// outstanding ones, and serves sync verification, a full pass that only sums what would be sent.
// Everything runs on the command-centre queue, which the sync manager shares.

#include <algorithm>

#include "kestros/af/AFLog.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"
#include "velorad/Daemon/VLDDaemon.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Domains/VLDSyncChunkInfo.h"
#include "velorad/Domains/VLDSyncVerificationHelper.h"
#include "velorad/Session/VLDSession.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using namespace kestros::vco;
using kestros::plist::Value;

namespace {

// A verification request the command centre makes for a client; never held to the 24-hour rule.
constexpr const char* kClientSideVerificationId = "ClientSideInitiatedSyncVerification";

std::string describe(const AceObjectPtr& object) { return object ? object->description() : "(null)"; }
std::string describe(const std::optional<std::string>& s) { return s.value_or("(null)"); }

std::string describeKeys(const std::vector<std::string>& keys) {
    std::string out = "(";
    for (size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + keys[i];
    return out + ")";
}

std::string describeAnchors(const std::vector<AceObjectPtr>& anchors) {
    std::string out = "(";
    for (size_t i = 0; i < anchors.size(); ++i) out += (i ? ", " : "") + describe(anchors[i]);
    return out + ")";
}

Value vocabSourcesValue(const VLDCommandCenter::VocabSources& sources) {
    std::vector<kestros::plist::Entry> entries;
    for (const auto& [bundleId, slots] : sources) {
        std::vector<Value> names;
        for (const auto& slot : slots) names.emplace_back(slot);
        entries.emplace_back(bundleId, Value::array(std::move(names)));
    }
    return Value::dictionary(std::move(entries));
}

// What the request asked for, read back from its property; entries of the wrong type are skipped.
VLDCommandCenter::VocabSources vocabSourcesFromValue(const std::optional<Value>& value) {
    VLDCommandCenter::VocabSources out;
    if (!value || !value->isDictionary()) return out;
    for (const auto& entry : value->entries()) {
        if (!entry.second.isArray()) continue;
        auto& names = out[entry.first];
        for (const auto& slot : entry.second.elements())
            if (slot.isString()) names.push_back(slot.stringValue());
    }
    return out;
}

}  // namespace

// ---- anchors -----------------------------------------------------------------------------------

VLDCommandCenter::SyncAnchorPtr VLDCommandCenter::_emptySyncAnchor() {
    auto anchor = VCOSyncAnchor::create();
    anchor->setCount(-1);
    return anchor;
}

VLDCommandCenter::SyncAnchorPtr VLDCommandCenter::_neurelAnchorsForFullSyncForAppBundleIDIntentSlotName(
    const std::string& bundleId, const std::string& slotName) {
    auto anchor = _emptySyncAnchor();
    anchor->setKey(std::string(kVLDVocabularyUpdatesSyncKey));
    anchor->setAppBundleId(bundleId);
    anchor->setIntentSlotName(slotName);
    return anchor;
}

const std::shared_ptr<VLDSyncManager>& VLDCommandCenter::_syncManager() {
    _queue->assertCurrent();
    if (!syncManager_) syncManager_ = VLDSyncManager::initWithAccount(_account(), _serviceManager(), _queue);
    return syncManager_;
}

bool VLDCommandCenter::_sync_isSyncing() const { return syncManager_ && syncManager_->isSyncing(); }

// ---- outstanding identifiers -------------------------------------------------------------------

void VLDCommandCenter::_addOutstandingAnchorsRequestId(const std::string& identifier) {
    if (!oustandingAnchorsRequests_) oustandingAnchorsRequests_.emplace();
    oustandingAnchorsRequests_->insert(identifier);
}

void VLDCommandCenter::_removeOustandingAnchorsRequestId(const std::optional<std::string>& identifier) {
    if (!identifier || !oustandingAnchorsRequests_) return;
    oustandingAnchorsRequests_->erase(*identifier);
    if (oustandingAnchorsRequests_->empty()) oustandingAnchorsRequests_.reset();
}

bool VLDCommandCenter::_hasOutstandingAnchorsRequestId(const std::optional<std::string>& identifier) const {
    return identifier && oustandingAnchorsRequests_ && oustandingAnchorsRequests_->count(*identifier);
}

void VLDCommandCenter::_addOutstandingSyncChunkId(const std::string& identifier) {
    if (!outstandingSyncChunks_) outstandingSyncChunks_.emplace();
    outstandingSyncChunks_->insert(identifier);
}

void VLDCommandCenter::_removeOutstandingSyncChunkId(const std::optional<std::string>& identifier) {
    if (!identifier || !outstandingSyncChunks_) return;
    outstandingSyncChunks_->erase(*identifier);
    if (outstandingSyncChunks_->empty()) outstandingSyncChunks_.reset();
}

bool VLDCommandCenter::_hasOutstandingSyncChunkId(const std::optional<std::string>& identifier) const {
    return identifier && outstandingSyncChunks_ && outstandingSyncChunks_->count(*identifier);
}

bool VLDCommandCenter::_sync_hasCommandForRefId(const std::optional<std::string>& refId) const {
    // The server's report names the server-verify request it answers; without this it would be
    // taken for a stranger's and never reach the sync delegate.
    return _hasOutstandingSyncChunkId(refId) || _hasOutstandingAnchorsRequestId(refId) ||
           (refId && refId == outstandingServerVerifyRequestID_);
}

bool VLDCommandCenter::_syncChunkWindowFull() const {
    return outstandingSyncChunks_ && outstandingSyncChunks_->size() > kSyncChunkWindow;
}

// ---- starting ----------------------------------------------------------------------------------

void VLDCommandCenter::_sync_syncAnchorKeysForceResetReason(const std::vector<std::string>& keys, bool forceReset,
                                                            const std::optional<std::string>& reason) {
    _queue->assertCurrent();
    if (!keys.empty()) {
        _requestAnchorsForKeysVocabSourcesForceResetIncludeAllKnownAnchorsReason(keys, {}, forceReset, false, reason);
        return;
    }
    const auto& services = _serviceManager();
    _requestAnchorsForKeysVocabSourcesForceResetIncludeAllKnownAnchorsReason(services->allSyncAnchorKeys(),
                                                                            services->allVocabSyncInfo(), forceReset, true,
                                                                            reason);
}

void VLDCommandCenter::_requestAnchorsForKeysVocabSourcesForceResetIncludeAllKnownAnchorsReason(
    const std::vector<std::string>& keys, const VocabSources& vocabSources, bool forceReset, bool includeAllKnownAnchors,
    const std::optional<std::string>& reason) {
    _queue->assertCurrent();
    if (!VLDHasUnlockedSinceBootExceptPelto()) return;
    if (!VLDIsCurrentLanguageSupported()) {
        AFLog(4, AFLogContext::Daemon, "Ignoring request to sync using unsupported language {}",
              describe(VLDPreferences::sharedPreferences().languageCode()));
        return;
    }
    if (keys.empty() && vocabSources.empty() && !includeAllKnownAnchors) {
        AFLog(3, AFLogContext::Daemon, "!!!Misuse of this method: need to have at least some sources to sync!!!");
        return;
    }
    AFLog(6, AFLogContext::Daemon, "Asking for anchor keys {}", describeKeys(keys));
    const auto& manager = _syncManager();
    std::vector<std::string> sources = keys;
    if (forceReset) {
        if (manager->isSyncing()) {
            AFLog(3, AFLogContext::Daemon, "Not forcing a reset since we're alreay in the middle of a sync. Wait and try again");
        } else {
            manager->_setForceResetOnNextSync(true);
            AFLog(6, AFLogContext::Daemon, "Forcing a reset sync");
        }
    } else if (!_session()->hasLoadedAssistant() && _account()->assistantIdentifier()) {
        AFLog(6, AFLogContext::Daemon, "Removing aggressive keys. These will be synced aggressively on session load");
        const auto aggressive = VLDSyncManager::aggressiveSyncKeys();
        std::erase_if(sources, [&](const std::string& key) {
            return std::find(aggressive.begin(), aggressive.end(), key) != aggressive.end();
        });
        if (sources.empty() && vocabSources.empty()) {
            AFLog(6, AFLogContext::Daemon, "No other sources than aggressive keys needs a sync");
            return;
        }
    }
    _session()->beginUpdatingDezuzuzuzAata();
    auto request = VCOSyncGetAnchors::create();
    request->setSources(sources);
    request->setIncludeAllKnownAnchors(includeAllKnownAnchors);
    request->setCustomVocabSources(vocabSourcesValue(vocabSources));
    const std::string aceId = VLDCreateUUIDString();
    request->setAceId(aceId);
    AFLog(6, AFLogContext::Daemon, "Starting a sync for reason: {}", describe(reason));
    _sendCommandToServer(request, false);
    _addOutstandingAnchorsRequestId(aceId);
    manager->setGetAnchorsRequest(request);
}

void VLDCommandCenter::_sync_setSyncNeeded() {
    _queue->assertCurrent();
    _syncManager()->setSyncNeeded();
}

void VLDCommandCenter::_sync_reset() {
    _queue->assertCurrent();
    if (syncManager_) syncManager_->reset();
    // The set object stays: only its identifiers go.
    if (outstandingSyncChunks_) outstandingSyncChunks_->clear();
    // The connection the server-verify request went out on is gone, and its report with it: kept,
    // its identifier would let a stranger's command through as ours.
    outstandingServerVerifyRequestID_.reset();
}

void VLDCommandCenter::_sync_syncIfNeeded() {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    if (oustandingAnchorsRequests_ && !oustandingAnchorsRequests_->empty()) return;
    if (!_sync_isSyncing())
        _sync_syncAnchorKeysForceResetReason({}, false, std::string("Safety-net end-of-session sync"));
    else
        _sync_continueIfConditionsMet();
}

void VLDCommandCenter::_sync_assistantLoadedSyncRequestAnchors(bool syncRequested, const std::vector<AceObjectPtr>& anchors) {
    _queue->assertCurrent();
    if (!VLDHasUnlockedSinceBootExceptPelto()) return;
    AFLog(6, AFLogContext::Daemon, "{} {} {}", __func__, syncRequested ? 1 : 0, describeAnchors(anchors));
    std::vector<SyncAnchorPtr> typed;
    for (const auto& object : anchors)
        if (auto anchor = VCOCast<VCOSyncAnchor>(object)) typed.push_back(anchor);
    bool needed = syncRequested;
    if (!needed) {
        for (const auto& key : _serviceManager()->allSyncAnchorKeys()) {
            bool known = std::any_of(typed.begin(), typed.end(), [&](const SyncAnchorPtr& a) { return a->key() == key; });
            if (!known) {
                needed = true;
                break;
            }
        }
    }
    const auto& manager = _syncManager();
    if (needed) manager->setSyncNeeded();
    if (manager->isSyncing()) return;
    AFLog(6, AFLogContext::Daemon, "check anchors: {}", describeAnchors(anchors));
    _session()->beginUpdatingDezuzuzuzAata();
    _resetSyncVerification();
    manager->beginAggressiveSyncWithAnchors(typed, std::shared_ptr<VLDSyncManagerDelegate>(self_));
}

// ---- flow control ------------------------------------------------------------------------------

bool VLDCommandCenter::_sync_isRequestBlockingSync() const {
    if (!currentClient_ && !speechDelegate_) return false;
    return !(syncManager_ && syncManager_->isAggressivelySyncing());
}

void VLDCommandCenter::_sync_continueIfConditionsMet() {
    _queue->assertCurrent();
    if (_syncChunkWindowFull()) return;
    _sync_continueVerificationIfConditionsMet();
}

void VLDCommandCenter::_sync_continueVerificationIfConditionsMet() {
    _queue->assertCurrent();
    if (!VLDHasUnlockedSinceBootExceptPelto() || _sync_isRequestBlockingSync() || _isInCall() || !_sync_isSyncing()) return;
    syncManager_->continueSync();
}

// ---- server commands ---------------------------------------------------------------------------

void VLDCommandCenter::_vcoSyncGetAnchorsResponse(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, describe(command));
    const auto refId = command->refId();
    _removeOustandingAnchorsRequestId(refId);
    const auto& expected = _syncManager()->getAnchorsRequest();
    const std::optional<std::string> expectedId = expected ? expected->aceId() : std::nullopt;
    auto response = VCOCast<VCOSyncGetAnchorsResponse>(command);
    if (response && refId && expectedId == refId) {
        _handleValidatedSyncGetAnchorsResponse(response);
    } else {
        AFLog(3, AFLogContext::Daemon, "{} isn't the get anchors response we were expecting {}", describe(refId),
              describe(expectedId));
    }
    if (completion) completion(nullptr, std::nullopt);
}

std::vector<VLDCommandCenter::SyncAnchorPtr> VLDCommandCenter::_allAnchorsFromRequestAndResponse(
    const std::shared_ptr<VCOSyncGetAnchors>& request, const std::shared_ptr<VCOSyncGetAnchorsResponse>& response) {
    std::map<std::string, SyncAnchorPtr> byKey;
    for (const auto& anchor : response->anchors())
        if (anchor) byKey[VLDNormalizedKeyForAnchor(*anchor)] = anchor;
    const std::string responseId = describe(response->aceId());
    for (const auto& key : request->sources()) {
        if (byKey.count(key) || key == kVLDVocabularyUpdatesSyncKey) continue;
        AFLog(3, AFLogContext::Daemon, "Missing source {} in reponse {}", key, responseId);
        auto empty = _emptySyncAnchor();
        empty->setKey(key);
        byKey[key] = empty;
    }
    for (const auto& [bundleId, slots] : vocabSourcesFromValue(request->customVocabSources())) {
        for (const auto& slot : slots) {
            const std::string key = VLDNormalizedSyncKey(std::nullopt, bundleId, slot);
            if (byKey.count(key)) continue;
            AFLog(3, AFLogContext::Daemon, "Missing info about intent-slot {} for {} in reponse {}", slot, bundleId, responseId);
            byKey[key] = _neurelAnchorsForFullSyncForAppBundleIDIntentSlotName(bundleId, slot);
        }
    }
    std::vector<SyncAnchorPtr> out;
    for (auto& [key, anchor] : byKey) out.push_back(anchor);
    return out;
}

void VLDCommandCenter::_handleValidatedSyncGetAnchorsResponse(const std::shared_ptr<VCOSyncGetAnchorsResponse>& response) {
    const auto& manager = _syncManager();
    auto anchors = _allAnchorsFromRequestAndResponse(manager->getAnchorsRequest(), response);
    if (manager->isSyncing() && !isVerifying_) {
        AFLog(6, AFLogContext::Daemon, "Queuing anchors from {} because we are already syncing; active request: {}",
              describe(response->aceId()), describe(manager->getAnchorsRequest()->aceId()));
        manager->setQueuedAnchors(std::move(anchors));
        return;
    }
    manager->setGetAnchorsRequest(nullptr);
    _resetSyncVerification();
    manager->prepareSyncWithAnchors(anchors, std::shared_ptr<VLDSyncManagerDelegate>(self_));
    _sync_continueIfConditionsMet();
}

void VLDCommandCenter::_vcoSyncChunkAccepted(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, describe(command));
    _removeOutstandingSyncChunkId(command->refId());
    _sync_continueIfConditionsMet();
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_vcoSyncChunkDenied(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    AFLog(3, AFLogContext::Daemon, "{} Canceling sync {}", __func__, describe(command));
    auto denied = VCOCast<VCOSyncChunkDenied>(command);
    if (denied) _syncManager()->cancelSyncForAnchor(denied->current());
    _removeOutstandingSyncChunkId(command->refId());
    _sync_continueIfConditionsMet();
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_sync_commandFailed(const AceObjectPtr& command) {
    if (command) _cleanUpForFailureCommandWithRefId(command->refId());
}

void VLDCommandCenter::_sync_commandIgnored(const AceObjectPtr& command) {
    if (command) _cleanUpForFailureCommandWithRefId(command->refId());
}

void VLDCommandCenter::_cleanUpForFailureCommandWithRefId(const std::optional<std::string>& refId) {
    _queue->assertCurrent();
    if (!_sync_hasCommandForRefId(refId)) return;
    _removeOustandingAnchorsRequestId(refId);
    _removeOutstandingSyncChunkId(refId);
    // A server-verify request the server failed or ignored gets no report.
    if (refId == outstandingServerVerifyRequestID_) outstandingServerVerifyRequestID_.reset();
    _sync_continueIfConditionsMet();
}

// ---- the sync manager's delegate ---------------------------------------------------------------

void VLDCommandCenter::syncManagerChunkForSyncInfo(VLDSyncManager&, const kestros::af::AFSyncInfo& info,
                                                   const VLDSyncChunkInfoPtr& chunk) {
    _queue->assertCurrent();
    VLDDaemon::sharedDaemon().keepAlive();
    if (isVerifying_) {
        if (!verificationHelper_) verificationHelper_ = std::make_shared<VLDSyncVerificationHelper>();
        std::weak_ptr<VLDCommandCenter> weak = self_;
        verificationHelper_->handleSyncChunkInfo(*chunk, info, [weak](const VLDSyncVerificationHelper::PartialResult& partial) {
            auto self = weak.lock();
            if (!self || !self->needVerificationFullReport_) return;
            std::vector<kestros::plist::Entry> entries;
            for (const auto& [group, identifiers] : partial) {
                std::vector<Value> ids;
                for (const auto& id : identifiers) ids.emplace_back(id);
                entries.emplace_back(group, Value::array(std::move(ids)));
            }
            if (auto delegate = self->_syncDelegate()) delegate->vldSyncVerificationPartialResult(Value::dictionary(std::move(entries)));
        });
        _sync_continueVerificationIfConditionsMet();
        return;
    }
    needsToSendSyncFinished_ = true;
    auto command = VCOSyncChunk::create();
    const std::string aceId = VLDCreateUUIDString();
    command->setAceId(aceId);
    command->setKey(info.key);
    command->setAppBundleId(info.applicationBundleIdentifier);
    command->setIntentSlotName(info.intentSlotName);
    command->setPreGen(chunk->pre);
    command->setPostGen(chunk->post);
    command->setValidity(chunk->validity);
    // Only domain objects go into a chunk: a service's dictionary of another class (a command, a
    // session reply) or one that does not read is left out rather than sent to the server. A class
    // outside the table is read as a domain object of that name.
    auto domainObjects = [&](const std::optional<std::vector<Value>>& dictionaries) {
        std::optional<std::vector<std::shared_ptr<VCODomainObject>>> kept;
        if (!dictionaries) return kept;
        kept.emplace();
        for (const auto& d : *dictionaries) {
            auto object = VCODomainObject::initWithDictionary(d);
            if (!object) {
                AFLog(3, AFLogContext::Daemon, "Dropping a sync object that is no domain object for {}: {}", describe(info.key),
                      object.error().description());
                continue;
            }
            kept->push_back(*object);
        }
        return kept;
    };
    if (auto toAdd = domainObjects(chunk->toAdd)) command->setToAdd(*toAdd);
    if (auto toRemove = domainObjects(chunk->toRemove)) command->setToRemove(*toRemove);
    _sendCommandToServer(command, false);
    _addOutstandingSyncChunkId(aceId);
    _sync_continueIfConditionsMet();
}

void VLDCommandCenter::syncManagerFinishedSyncForKeys(VLDSyncManager& manager, const std::vector<std::string>& keys,
                                                      bool postNotification) {
    _queue->assertCurrent();
    if (isVerifying_) {
        _finishVerificationWithKeys(keys);
        return;
    }
    if (postNotification) {
        std::vector<Value> names;
        for (const auto& key : keys) names.emplace_back(key);
        kestros::notify::NotificationCenter::defaultCenter().post(
            VLDSyncFinishedNotification, this, Value::dictionary({{VLDSyncNotificationObjectKey, Value::array(std::move(names))}}));
    }
    if (manager.isSyncing()) return;
    if (!manager.queuedAnchors().empty()) {
        auto queued = manager.queuedAnchors();
        manager.setQueuedAnchors({});
        manager.setGetAnchorsRequest(nullptr);
        manager.prepareSyncWithAnchors(queued, std::shared_ptr<VLDSyncManagerDelegate>(self_));
        _sync_continueIfConditionsMet();
    } else if (needsToSendSyncFinished_) {
        needsToSendSyncFinished_ = false;
        _sendCommandToServer(VCOSyncFinished::create(), false);
        if (!currentRequest_) _session()->setHasActiveRequest(false);
    }
    if (!manager.isSyncing() && outstandingSyncVerificationRequestID_ && !isVerifying_)
        _prepareAndStartSyncVerification();
    else
        _shutdownSessionWhenIdle();
}

void VLDCommandCenter::syncManagerDidResetInProgressSync(VLDSyncManager&) {
    _queue->assertCurrent();
    if (!currentClient_) _resetServices();
}

// ---- verification ------------------------------------------------------------------------------

void VLDCommandCenter::_vcoSyncClientVerify(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, describe(command));
    auto ignore = [&] {
        if (!completion) return;
        auto ignored = VCOCommandIgnored::commandIgnored();
        ignored->setRefId(command->aceId());
        completion(ignored, std::nullopt);
    };
    if (outstandingSyncVerificationRequestID_) {
        AFLog(4, AFLogContext::Daemon, "Sync Verification request {} is enqueued; ignoring {}", *outstandingSyncVerificationRequestID_,
              describe(command));
        ignore();
        return;
    }
    const auto last = VLDPreferences::sharedPreferences().lastSyncVerificationDate();
    const double now = kestros::time::absoluteTime();
    if (last && now - *last < kSyncVerificationInterval && command->aceId() != kClientSideVerificationId) {
        AFLog(4, AFLogContext::Daemon, "Already verified sync data over the last 24 hours, ignoring");
        ignore();
        return;
    }
    outstandingSyncVerificationRequestID_ = command->aceId().value_or("");
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_sync_setSyncVerificationNeededAndFullReportNeededShouldPostNotification(bool fullReportNeeded,
                                                                                              bool shouldPostNotification) {
    _queue->assertCurrent();
    needVerificationFullReport_ = fullReportNeeded;
    shouldPostSyncVerifyFinishedNotification_ = shouldPostNotification;
    auto verify = VCOSyncClientVerify::clientVerify();
    verify->setAceId(std::string(kClientSideVerificationId));
    _vcoSyncClientVerify(verify, nullptr);
}

void VLDCommandCenter::_prepareAndStartSyncVerification() {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    if (needVerificationFullReport_) {
        auto serverVerify = VCOSyncServerVerify::serverVerify();
        serverVerify->setPerformInternalVerification(true);
        serverVerify->setFetchSyncDebugInfo(true);
        const std::string aceId = VLDCreateUUIDString();
        serverVerify->setAceId(aceId);
        outstandingServerVerifyRequestID_ = aceId;
        _sendCommandToServer(serverVerify, false);
    }
    const auto& services = _serviceManager();
    std::vector<SyncAnchorPtr> anchors;
    for (const auto& key : services->allSyncAnchorKeys()) {
        auto anchor = _emptySyncAnchor();
        anchor->setKey(key);
        anchors.push_back(anchor);
    }
    for (const auto& [bundleId, slots] : services->allVocabSyncInfo())
        for (const auto& slot : slots) anchors.push_back(_neurelAnchorsForFullSyncForAppBundleIDIntentSlotName(bundleId, slot));
    _syncManager()->prepareSyncWithAnchors(anchors, std::shared_ptr<VLDSyncManagerDelegate>(self_));
    isVerifying_ = true;
    verificationHelper_ = std::make_shared<VLDSyncVerificationHelper>();
    _sync_continueVerificationIfConditionsMet();
}

void VLDCommandCenter::_vcoSyncServerVerifyResponse(const AceObjectPtr& command, CommandCompletion completion) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    if (command->refId() && command->refId() == outstandingServerVerifyRequestID_) outstandingServerVerifyRequestID_.reset();
    if (needVerificationFullReport_ && isVerifying_)
        if (auto delegate = _syncDelegate()) delegate->vldSyncVerificationServerReport(command->dictionary());
    if (completion) completion(nullptr, std::nullopt);
}

void VLDCommandCenter::_finishVerificationWithKeys(const std::vector<std::string>& keys) {
    _queue->assertCurrent();
    VLDPreferences::sharedPreferences().setLastSyncVerificationDate(kestros::time::absoluteTime());
    auto checksums = verificationHelper_ ? verificationHelper_->checksums()
                                         : std::vector<std::shared_ptr<VCOSyncGroupChecksum>>{};
    // A pass that summed nothing still ends: left set, the verification state would turn every
    // later request away and the server (and a waiting client) would never hear back.
    if (checksums.empty())
        AFLog(6, AFLogContext::Daemon, "No checksums for keys: {}; answering with none", describeKeys(keys));
    else
        AFLog(6, AFLogContext::Daemon, "Sending checksums for keys: {}", describeKeys(keys));
    auto result = VCOSyncClientVerifyResult::clientVerifyResult();
    result->setChecksums(std::vector<AceObjectPtr>(checksums.begin(), checksums.end()));
    _sendCommandToServer(result, false);
    outstandingSyncVerificationRequestID_.reset();
    isVerifying_ = false;
    verificationHelper_.reset();
    if (!currentRequest_) _session()->setHasActiveRequest(false);
    if (shouldPostSyncVerifyFinishedNotification_) {
        std::vector<Value> forms;
        for (const auto& checksum : checksums) forms.push_back(checksum->dictionary());
        kestros::notify::NotificationCenter::defaultCenter().post(
            VLDSyncVerificationFinishedNotification, this,
            Value::dictionary({{VLDSyncNotificationObjectKey, Value::array(std::move(forms))}}));
        shouldPostSyncVerifyFinishedNotification_ = false;
    }
    _shutdownSessionWhenIdle();
}

void VLDCommandCenter::_resetSyncVerification() {
    _queue->assertCurrent();
    if (!isVerifying_) return;
    isVerifying_ = false;
    if (syncManager_) syncManager_->reset();
    verificationHelper_.reset();
}
