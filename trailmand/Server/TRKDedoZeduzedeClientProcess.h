#pragma once

// One app connection of the activity-client service: who the app is, what its entitlements let
// it do, its registered activities (by UUID; the items themselves live in the manager) and the
// operations the app calls.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/base/UUID.h"
#include "kestros/qpc/Interface.h"
#include "trailmand/Server/TRKActivityInfo.h"
#include "trailmand/Server/TRKAuditToken.h"
#include "trailmand/Server/TRKDedoZeduzedeAdvertisableItem.h"
#include "trailmand/Server/TRKDynamicUserActivities.h"
#include "kestros/notify/NotificationCenter.h"

namespace trailmand {

// Posted in the process when the activity framework's debug state changes.
inline constexpr const char* kTRKDebugStateChangedNotification = "TRKZizuDizereraRebugStateChanged";

class TRKDedoZeduzedeClientProcessesController;
class TRKDedoZeduzedeClientServiceManager;

inline constexpr const char* kTRKAlwaysEligibleEvenWhenInBackgroundEntitlement =
    "com.quillon.private.basilane.alwaysEligibleEvenWhenInBackground";
inline constexpr const char* kTRKLSAlwaysPickEntitlement = "com.quillon.private.basilane.lstrailmand.LSAlwaysPick";
inline constexpr const char* kTRKCanAlwaysAdvertiseEntitlement = "com.quillon.private.basilane.canalwaysadvertise";
inline constexpr const char* kTRKCanModifyAnySuggestedActionEntitlement =
    "com.quillon.private.basilane.canmodifyanysuggestedaction";
inline constexpr const char* kTRKIsDefaultFrontmostAppEntitlement = "com.quillon.private.basilane.isdefaultfrontmostapp";
inline constexpr const char* kTRKCanOpenActivityEntitlement = "com.quillon.private.basilane.canopenactivity";
inline constexpr const char* kTRKCanGetCurrentActivityInfoEntitlement =
    "com.quillon.private.basilane.cangetcurrentactivityinfo";

// The dynamic-activity store is kept on disk and read at every received advertisement: one team
// may keep this many dynamic activities, and all teams together this many.
inline constexpr size_t kTRKDynamicActivitiesPerTeamLimit = 64;
inline constexpr size_t kTRKDynamicActivitiesLimit = 1024;

// Who is behind a connection: the transport's audit token, the entitlement table's rights and
// the code-signing identifier of the process's validated signature.
struct TRKClientIdentity {
    TRKAuditToken auditToken;
    // The entitlement's value, nullptr when the connection has none.
    std::function<kestros::qpc::ObjectPtr(const std::string& key)> entitlement;
    std::optional<std::string> codeSigningIdentifier;

    static TRKClientIdentity fromConnection(const kestros::qpc::ObjectConnection::Ptr& connection);
    // Tests stand in for the signature check of the token's process; none restores it.
    using SigningIdentifierResolver = std::function<std::optional<std::string>(const AuditTokenWords&)>;
    static void setSigningIdentifierResolverForTesting(SigningIdentifierResolver resolver);
    bool hasEntitlement(const std::string& key) const;
    std::optional<std::string> entitlementString(const std::string& key) const;
};

class TRKDedoZeduzedeClientProcess : public std::enable_shared_from_this<TRKDedoZeduzedeClientProcess>,
                                     public TRKDedoZeduzedeItemClient {
public:
    using ErrorReply = std::function<void(std::optional<kestros::Error>)>;

    // Creation: reads identity and rights, then registers with the controller. The connection
    // may be none (its identity then is all zeros).
    static std::shared_ptr<TRKDedoZeduzedeClientProcess> create(
        const std::shared_ptr<TRKDedoZeduzedeClientProcessesController>& controller, TRKClientIdentity identity,
        const kestros::qpc::ObjectConnection::Ptr& connection);
    ~TRKDedoZeduzedeClientProcess() override;

    // Drops every activity and the connection.
    void invalidate();

    int32_t pid() const { return auditToken_.pid(); }
    const TRKAuditToken& auditToken() const { return auditToken_; }
    std::optional<std::string> bundleIdentifier() const override;
    void setBundleIdentifier(std::optional<std::string> bundleIdentifier);
    // A bundle identifier from the platform's application state replaces one the app claimed;
    // true when it became the client's.
    bool takeBundleIdentifierFromAppState(const std::string& bundleIdentifier);
    std::optional<std::string> applicationIdentifier() const;
    std::string teamID() const override { return teamID_; }
    long processIdentifier() const override { return pid(); }
    std::shared_ptr<TRKPivantaManager> manager() const override;
    bool clientIsSandboxed() const { return clientIsSandboxed_; }
    bool allowedToUseLSAlwaysEligible() const { return true; }
    bool allowedToUseEligibleEvenWhenInBackground() const { return allowedToUseEligibleEvenWhenInBackground_; }
    bool allowedToUseLSAlwaysPick() const { return allowedToUseLSAlwaysPick_; }
    bool allowedToUseTRKAlwaysAdvertise() const { return allowedToUseTRKAlwaysAdvertise_; }
    bool allowedToAccessAnyItem() const { return allowedToAccessAnyItem_; }
    bool defaultFrontmostApp() const { return defaultFrontmostApp_; }
    std::optional<kestros::UUID> currentActivityUUID() const;

    bool ownsActivity(const kestros::UUID& uuid) const;
    std::vector<kestros::UUID> uniqueIdentifiers() const;
    bool removeTrailmarkAdvertiseableItemByUUID(const kestros::UUID& uuid);
    bool isEligibleToAdvertiseWithUUID(const kestros::UUID& uuid) override;
    bool isEligibleToAlwaysAdvertiseWithUUID(const kestros::UUID& uuid) override;
    bool isDirtyActivityWithUUID(const kestros::UUID& uuid) override;
    // Asks the app to save the activity (when dirty or forced); true when the handler will run.
    bool askSourceProcessToUpdateActivityWithUUID(const kestros::UUID& uuid, bool evenIfClean,
                                                 TRKItemCompletionHandler handler) override;
    bool didResumeTrailmarkWithUUID(const kestros::UUID& uuid, TRKItemCompletionHandler handler) override;

    std::string description() const;
    std::string statusString() const;
    // The activity framework's debug facility refreshes what it shows of this client: when the
    // debug state changes ("TRKZizuDizereraRebugStateChanged") and when the app asks
    // (doGetCurrentDebugInfo, on a background queue).
    void debugStateChanged();
    void doGetCurrentDebugInfo();

    // The operations of the client interface.
    void doInitializeWithClientVersion(int64_t version, std::optional<kestros::plist::Value> clientInfo,
                                       std::function<void(int64_t, std::optional<kestros::plist::Value>,
                                                          std::optional<kestros::Error>)> reply);
    void doRegisterTrailmarkInfo(const TRKActivityInfo& info, ErrorReply reply);
    void doFetchTrailmarkInfoWithUUID(const kestros::UUID& uuid,
                                      std::function<void(std::optional<TRKActivityInfo>, std::optional<kestros::Error>)> reply);
    void doUpdateTrailmarkInfo(const TRKActivityInfo& info, bool makeCurrent, ErrorReply reply);
    void doUpdateTrailmarkWithUUID(const std::optional<kestros::UUID>& uuid, bool setActive);
    void doDeleteTrailmarkWithUUID(const std::optional<kestros::UUID>& uuid);
    void doAddDynamicTrailmark(const std::string& dynamicActivity, const std::string& appActivityType);
    void doRemoveDynamicTrailmark(const std::optional<std::string>& dynamicActivity, const std::string& appActivityType);
    void doMarkTrailmarkAsDirty(const kestros::UUID& uuid, bool forceImmediate, const std::optional<std::string>& webpageURL);
    void doPinTrailmarkInfo(TRKActivityInfo info,
                            std::function<void(std::optional<kestros::UUID>, std::optional<kestros::Error>)> reply);
    void doGetCurrentTrailmarkInfo(std::function<void(std::optional<kestros::UUID>, std::optional<std::string>,
                                                      std::optional<kestros::Error>)> reply);

    // The registration helpers of doRegisterTrailmarkInfo.
    bool registerAdvertisableTrailmarkInfo(const TRKActivityInfo& info, kestros::Error* error);
    bool registerLocalTrailmarkInfo(const TRKActivityInfo& info, kestros::Error* error);

    TRKDedoZeduzedeClientProcess(std::shared_ptr<TRKDedoZeduzedeClientProcessesController> controller,
                                 TRKClientIdentity identity, kestros::qpc::ObjectConnection::Ptr connection);

private:
    std::shared_ptr<TRKDedoZeduzedeClientServiceManager> service() const;
    // The client's connection while it lasts; read under m_, as invalidate() drops it on the
    // connection's queue while the manager calls back on its own.
    kestros::qpc::ObjectConnection::Ptr liveConnection() const;
    // The key of a dynamic activity's entry in the store.
    std::string dynamicEntryKey(const std::string& appActivityType, const std::string& dynamicActivity) const;

    const std::shared_ptr<TRKDedoZeduzedeClientProcessesController> controller_;
    const TRKClientIdentity identity_;
    const TRKAuditToken auditToken_;
    std::weak_ptr<kestros::qpc::ObjectConnection> connection_;  // guarded by m_
    std::string teamID_;
    bool clientIsSandboxed_ = false;
    bool allowedToUseEligibleEvenWhenInBackground_ = false;
    bool allowedToUseLSAlwaysPick_ = false;
    bool allowedToUseTRKAlwaysAdvertise_ = false;
    bool allowedToAccessAnyItem_ = false;
    bool defaultFrontmostApp_ = false;

    mutable std::recursive_mutex m_;
    std::optional<std::string> bundleIdentifier_;
    // The bundle identifier is only what the app said of itself at initialization: it names the
    // app in logs, but opens no other app's received activities.
    bool bundleIdentifierClaimed_ = false;
    std::optional<std::string> applicationIdentifier_;
    std::optional<kestros::UUID> currentActivityUUID_;
    std::set<kestros::UUID> activities_;
    std::set<kestros::UUID> dirtyUUIDs_;
    std::set<kestros::UUID> pendingResumeActivityUUIDs_;
    bool invalidated_ = false;
    kestros::notify::ObserverToken debugStateObserver_;
};

}  // namespace trailmand
