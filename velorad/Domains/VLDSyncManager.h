#pragma once

// Walks the server's anchors one at a time: finds the domain service that owns each sync key,
// has it produce the changes since the server's anchor, hands every chunk to the delegate for
// sending, and lets the service go on only when the delegate calls continueSync. Every method
// runs on the queue given at creation; services' chunk handlers hop onto it.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/af/AFSyncInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Domains/VLDSyncChunkInfo.h"

class VLDAccount;
class VLDServiceManager;
class VLDSyncManager;

inline constexpr const char* kVLDSyncKeyContacts = "com.quillon.contact.people";
inline constexpr const char* kVLDSyncKeyHomeNames = "com.quillon.domilo.name";
inline constexpr const char* kVLDSyncKeyApplications = "com.quillon.velora.applications";
// A run ends once this many distinct services timed out in it.
inline constexpr size_t kVLDSyncMaxTimedOutServices = 3;

class VLDSyncManagerDelegate {
public:
    virtual ~VLDSyncManagerDelegate() = default;
    // One chunk to send; the run waits until the delegate calls continueSync.
    virtual void syncManagerChunkForSyncInfo(VLDSyncManager& manager, const kestros::af::AFSyncInfo& info,
                                             const VLDSyncChunkInfoPtr& chunk) = 0;
    // The run ended: the keys synced successfully, in order; whether to post the delegate's own
    // sync-finished notification.
    virtual void syncManagerFinishedSyncForKeys(VLDSyncManager& manager, const std::vector<std::string>& keys,
                                                bool postNotification) = 0;
    virtual void syncManagerDidResetInProgressSync(VLDSyncManager& manager) = 0;
};

class VLDSyncManager : public VLDServiceDelegate, public std::enable_shared_from_this<VLDSyncManager> {
public:
    using AnchorPtr = std::shared_ptr<kestros::vco::VCOSyncAnchor>;

    static std::shared_ptr<VLDSyncManager> initWithAccount(std::shared_ptr<VLDAccount> account,
                                                           std::shared_ptr<VLDServiceManager> serviceManager,
                                                           kestros::dispatch::QueuePtr serialQueue);

    // Starts a run; nothing is sent until continueSync. Refused (logged) while a run is in progress.
    // The delegate is held weakly: it owns this manager, and a run may last as long as the process.
    void prepareSyncWithAnchors(const std::vector<AnchorPtr>& anchors, std::shared_ptr<VLDSyncManagerDelegate> delegate);
    // A run over the aggressively synced keys only, started at once.
    void beginAggressiveSyncWithAnchors(const std::vector<AnchorPtr>& anchors, std::shared_ptr<VLDSyncManagerDelegate> delegate);
    void continueSync();
    void cancelSyncForAnchor(const AnchorPtr& anchor);
    void reset();
    void serviceTimedoutForSync(VLDService& service) override;

    bool isSyncing() const { return syncing_; }
    bool isAggressivelySyncing() const { return isAggressivelySyncing_; }
    static std::vector<std::string> aggressiveSyncKeys();
    void setSyncNeeded() { syncNeededOverride_ = true; }
    // True once after setSyncNeeded, else what the assistant services say.
    bool _needsSync();
    const std::vector<AnchorPtr>& queuedAnchors() const { return queuedAnchors_; }
    void setQueuedAnchors(std::vector<AnchorPtr> anchors) { queuedAnchors_ = std::move(anchors); }
    const std::shared_ptr<kestros::vco::VCOSyncGetAnchors>& getAnchorsRequest() const { return getAnchorsRequest_; }
    void setGetAnchorsRequest(std::shared_ptr<kestros::vco::VCOSyncGetAnchors> r) { getAnchorsRequest_ = std::move(r); }
    void _setForceResetOnNextSync(bool force) { forceResetOnNextSync_ = force; }
    bool forceResetOnNextSync() const { return forceResetOnNextSync_; }

    // Server anchors in the order the run takes them from the end of the list.
    static std::vector<AnchorPtr> _sortedAnchorsFromAnchors(const std::vector<AnchorPtr>& anchors);

    // State seen by tests and diagnostics.
    const AnchorPtr& currentAnchor() const { return currentAnchor_; }
    const std::optional<std::string>& currentSyncID() const { return currentSyncID_; }
    bool isWaitingForContinue() const { return static_cast<bool>(continueBlock_); }

    VLDSyncManager(std::shared_ptr<VLDAccount> account, std::shared_ptr<VLDServiceManager> serviceManager,
                   kestros::dispatch::QueuePtr queue);

private:
    void _continueSync();
    void _invokeContinueBlockWithKeepGoingArgument(bool keepGoing);
    void _handleChunk(const std::shared_ptr<VLDService>& service, const std::string& syncID, const kestros::af::AFSyncInfo& info,
                      VLDSyncChunkInfoPtr chunk, VLDService::SyncContinue next, std::optional<kestros::Error> error);
    void _syncingService(const kestros::af::AFSyncInfo& info, VLDSyncChunkInfoPtr chunk, VLDService::SyncContinue next);
    void _currentAnchorFinishedWithSuccess(bool success);
    void _finishSync();
    bool _isCurrentAnchor(const AnchorPtr& anchor) const;
    void _cancelCurrentAnchorIfMatches(const AnchorPtr& anchor);

    std::shared_ptr<VLDAccount> account_;
    std::shared_ptr<VLDServiceManager> serviceManager_;
    kestros::dispatch::QueuePtr queue_;
    std::vector<AnchorPtr> anchorsToSync_;
    std::vector<AnchorPtr> syncedAnchors_;
    AnchorPtr currentAnchor_;
    std::shared_ptr<VLDService> currentSyncService_;
    std::optional<std::string> currentSyncID_;
    std::weak_ptr<VLDSyncManagerDelegate> delegate_;
    bool syncing_ = false;
    std::function<void(bool)> continueBlock_;
    bool currentSyncShouldCancel_ = false;
    bool syncNeededOverride_ = false;
    bool isAggressivelySyncing_ = false;
    bool forceResetOnNextSync_ = false;
    std::set<std::string> timedoutServices_;
    std::vector<AnchorPtr> queuedAnchors_;
    std::shared_ptr<kestros::vco::VCOSyncGetAnchors> getAnchorsRequest_;
};
