/*
 * Serves one connected app: its calls arrive at an exported object, which decodes UUIDs and
 * records and forwards them to the client object, which checks ownership and entitlements and then
 * works on the shared service manager. The client keeps the sets of activities it owns, those that
 * are dirty and those with a save under way, plus the current one, under a recursive mutex that is
 * released before most calls into the controller or manager. In the other direction it asks the
 * app to save an activity or tells it that one was resumed. Clients are built through create, and
 * invalidate undoes their registrations.
 */
#include "trailmand/Server/TRKDedoZeduzedeClientProcess.h"

#include <fmt/format.h>

#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/DebugManager.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/PeerCodeIdentity.h"
#include "kestros/security/TaskSigning.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcessesController.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProtocol.h"
#include "trailmand/Server/TRKPivantaManagerClientService.h"
#include "trailmand/Server/TRKDedoZeduzedeClientServiceManager.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

using kestros::Error;
using kestros::UUID;
using kestros::plist::Value;
namespace act = kestros::activity;

namespace {

// Decides the registration path in doRegisterTrailmarkInfo: type 2 is registered as advertisable,
// while types 0 and 4 become local items.
bool isAdvertisableActionType(uint32_t type) { return type >= 1 && type <= 3; }

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

// The object exported on an app's connection: reads each call's values once and hands them to
// the client. An undecodable UUID or record answers like an unknown activity.
class ExportedClient : public TRKDedoZeduzedeClientProtocol {
public:
    // Held weakly, so the object the connection exports does not keep the client alive. A call
    // that arrives after the client is gone is dropped without a reply.
    explicit ExportedClient(std::weak_ptr<TRKDedoZeduzedeClientProcess> c) : client_(std::move(c)) {}

    void doInitializeWithClientVersion(int64_t version, std::optional<Value> info,
                                       std::function<void(int64_t, std::optional<Value>, std::optional<Error>)> reply) override {
        if (auto c = client_.lock()) c->doInitializeWithClientVersion(version, std::move(info), std::move(reply));
    }
    void doRegisterTrailmarkInfo(TRKTrailmarkInfoPtr info, ErrorReply reply) override {
        auto c = client_.lock();
        if (!c) return;
        // The UUID is checked before the record is converted, since the client methods take a
        // record whose UUID is set.
        if (!info || !info->uuid) return reply(act::continuationError(act::KRActivityContinuationErrorInvalidActivity));
        c->doRegisterTrailmarkInfo(TRKActivityInfoFromRecord(*info), std::move(reply));
    }
    void doFetchTrailmarkInfoWithUUID(std::string text,
                                      std::function<void(std::optional<TRKTrailmarkInfoPtr>, std::optional<Error>)> reply) override {
        auto c = client_.lock();
        if (!c) return;
        auto uuid = UUID::parse(text);
        // A malformed UUID gets the same error as a well-formed one that nobody registered.
        if (!uuid) return reply(std::nullopt, act::continuationError(act::KRActivityContinuationErrorNoSuchActivity));
        // The client answers with its internal form of the activity; this wrapper turns it into
        // the wire record, and leaves the record out when there is no activity.
        c->doFetchTrailmarkInfoWithUUID(*uuid, [reply](std::optional<TRKActivityInfo> info, std::optional<Error> e) {
            std::optional<TRKTrailmarkInfoPtr> record;
            if (info) record = TRKRecordFromActivityInfo(*info);
            reply(std::move(record), std::move(e));
        });
    }
    void doUpdateTrailmarkInfo(TRKTrailmarkInfoPtr info, bool makeCurrent, ErrorReply reply) override {
        auto c = client_.lock();
        if (!c) return;
        if (!info || !info->uuid) return reply(act::continuationError(act::KRActivityContinuationErrorNotRegistered));
        c->doUpdateTrailmarkInfo(TRKActivityInfoFromRecord(*info), makeCurrent, std::move(reply));
    }
    void doUpdateTrailmarkWithUUID(std::optional<std::string> text, bool setActive) override {
        auto c = client_.lock();
        if (!c) return;
        std::optional<UUID> uuid;
        // Text that is present but does not parse must stop here. Passed on as an empty UUID it
        // would look like a call without one, which clears the current activity.
        if (text && !(uuid = UUID::parse(*text))) return;
        c->doUpdateTrailmarkWithUUID(uuid, setActive);
    }
    void doDeleteTrailmarkWithUUID(std::string text) override {
        // Text that does not parse becomes an empty optional, which the client logs and then
        // ignores.
        if (auto c = client_.lock()) c->doDeleteTrailmarkWithUUID(UUID::parse(text));
    }
    void doAddDynamicTrailmark(std::string dynamicActivity, std::string appActivityType) override {
        if (auto c = client_.lock()) c->doAddDynamicTrailmark(dynamicActivity, appActivityType);
    }
    void doRemoveDynamicTrailmark(std::optional<std::string> dynamicActivity, std::string appActivityType) override {
        if (auto c = client_.lock()) c->doRemoveDynamicTrailmark(dynamicActivity, appActivityType);
    }
    void doMarkTrailmarkAsDirty(std::string text, bool forceImmediate, std::optional<std::string> url) override {
        auto c = client_.lock();
        auto uuid = UUID::parse(text);
        if (c && uuid) c->doMarkTrailmarkAsDirty(*uuid, forceImmediate, url);
    }
    void doPinTrailmarkInfo(TRKTrailmarkInfoPtr info,
                            std::function<void(std::optional<std::string>, std::optional<Error>)> reply) override {
        auto c = client_.lock();
        if (!c) return;
        // No UUID is asked for here, unlike in register and update, because pinning gives the
        // record a new one.
        if (!info) return reply(std::nullopt, act::continuationError(act::KRActivityContinuationErrorInvalidActivity));
        c->doPinTrailmarkInfo(TRKActivityInfoFromRecord(*info), [reply](std::optional<UUID> u, std::optional<Error> e) {
            reply(u ? std::optional<std::string>(u->string()) : std::nullopt, std::move(e));
        });
    }
    void doGetCurrentTrailmarkInfo(
        std::function<void(std::optional<std::string>, std::optional<std::string>, std::optional<Error>)> reply) override {
        auto c = client_.lock();
        if (!c) return;
        c->doGetCurrentTrailmarkInfo([reply](std::optional<UUID> u, std::optional<std::string> b, std::optional<Error> e) {
            reply(u ? std::optional<std::string>(u->string()) : std::nullopt, std::move(b), std::move(e));
        });
    }
    void doGetCurrentDebugInfo() override {
        if (auto c = client_.lock()) c->doGetCurrentDebugInfo();
    }

private:
    std::weak_ptr<TRKDedoZeduzedeClientProcess> client_;
};

// Guards the function held in resolverSlot, which may be replaced while another thread looks up an
// identifier.
std::mutex gResolverMutex;
TRKClientIdentity::SigningIdentifierResolver& resolverSlot() {
    // Allocated once and not freed, so it remains usable by threads still running while static
    // objects are destroyed at exit.
    static auto* r = new TRKClientIdentity::SigningIdentifierResolver();
    return *r;
}

std::optional<std::string> resolveSigningIdentifier(const AuditTokenWords& token) {
    TRKClientIdentity::SigningIdentifierResolver r;
    {
        // The resolver is copied under the lock and called after it is released, so a slow
        // resolver does not block others and one that calls back into the setter does not
        // deadlock.
        std::lock_guard l(gResolverMutex);
        r = resolverSlot();
    }
    if (r) return r(token);
    // Named by pid and its version together, so a reused pid does not pass for the app.
    TRKAuditToken t(token);
    return kestros::security::signingIdentifierOfProcess(t.pid(), token[7]);
}

}  // namespace

void TRKClientIdentity::setSigningIdentifierResolverForTesting(SigningIdentifierResolver resolver) {
    std::lock_guard l(gResolverMutex);
    // An empty function brings back the lookup by process signature.
    resolverSlot() = std::move(resolver);
}

TRKClientIdentity TRKClientIdentity::fromConnection(const kestros::qpc::ObjectConnection::Ptr& connection) {
    TRKClientIdentity identity;
    // Without a connection the identity has no entitlement function, so each entitlement query
    // answers false or none.
    if (!connection) return identity;
    // The sandbox state is read once, and the audit token gets a function that returns this stored
    // answer instead of asking the connection again.
    const bool sandboxed = kestros::qpc::isSandboxed(*connection);
    identity.auditToken = TRKAuditToken(connection->auditToken(), [sandboxed](const AuditTokenWords&) { return sandboxed; });
    // The client stores this identity, so a strong reference would keep the connection open for as
    // long as the client lives. After the connection is gone each key yields null.
    std::weak_ptr<kestros::qpc::ObjectConnection> weak = connection;
    identity.entitlement = [weak](const std::string& key) -> kestros::qpc::ObjectPtr {
        auto c = weak.lock();
        return c ? c->valueForEntitlement(key) : nullptr;
    };
    // The identifier is the one the process's signature proves, not what a table says of it.
    auto signing = resolveSigningIdentifier(connection->auditToken());
    // An empty identifier is treated like a missing one, so the client's constructor goes on to
    // try the application identifier.
    if (signing && !signing->empty()) identity.codeSigningIdentifier = std::move(signing);
    return identity;
}

bool TRKClientIdentity::hasEntitlement(const std::string& key) const {
    return entitlement && kestros::qpc::entitlementValueIsTrue(entitlement(key));
}

std::optional<std::string> TRKClientIdentity::entitlementString(const std::string& key) const {
    if (!entitlement) return std::nullopt;
    auto v = entitlement(key);
    // A value of another type, such as a boolean, counts as absent.
    if (!v || !v->is(kestros::qpc::Type::String)) return std::nullopt;
    return v->stringValue();
}

// Construction is followed here by the steps that need a weak pointer to the finished object,
// which a constructor cannot supply. A client made directly would have no exported object, no
// debug observer and no place in the controller.
std::shared_ptr<TRKDedoZeduzedeClientProcess> TRKDedoZeduzedeClientProcess::create(
    const std::shared_ptr<TRKDedoZeduzedeClientProcessesController>& controller, TRKClientIdentity identity,
    const kestros::qpc::ObjectConnection::Ptr& connection) {
    auto client = std::make_shared<TRKDedoZeduzedeClientProcess>(controller, std::move(identity), connection);
    std::weak_ptr<TRKDedoZeduzedeClientProcess> weak = client;
    if (connection) {
        connection->setExportedInterface(TRKDedoZeduzedeClientInterface());
        connection->setExportedObject<TRKDedoZeduzedeClientProtocol>(std::make_shared<ExportedClient>(weak));
        connection->setRemoteObjectInterface(TRKDedoZeduzedeClientResponseInterface());
        // The app went away: its activities go (but those that live past its exit), then it
        // leaves the registries.
        connection->setInvalidationHandler([weak] {
            // The local strong reference keeps the client alive across both calls, even if leaving
            // the controller drops the last other one.
            if (auto self = weak.lock()) {
                self->invalidate();
                self->controller_->removeClientActivityClient(self);
            }
        });
    }
    TRKLogAlsoCommon(kTRKLogDetail, "About to fetch bundleIdentifier for process with pid {}. Has appStateMonitor: {}",
                     client->pid(), yesNo(controller->hasAppStateMonitor()));
    // This timer just reports. A client without a bundle identifier after 10 seconds goes on
    // working, and the weak pointer means the timer does not prolong its life.
    controller->manager()->mainDispatchQ()->after(std::chrono::seconds(10), [weak] {
        auto self = weak.lock();
        if (self && !self->bundleIdentifier())
            TRKLogAlsoCommon(kTRKLogFailure, "Failed to fetch bundleIdentifier for process with pid {} after 10 seconds",
                             self->pid());
    });
    // The answer may come after the app has gone, hence the weak pointer. The controller is told
    // of the identifier just when the client accepted it, not when a better one was already in
    // place.
    controller->requestApplicationInfo(client->pid(), [weak](const Value& info) {
        auto self = weak.lock();
        if (!self) return;
        auto display = info.isDictionary() ? info.getString(kestros::scene::kApplicationStateDisplayIDKey) : std::nullopt;
        if (display && !display->empty() && self->takeBundleIdentifierFromAppState(*display))
            self->controller_->bundleIdentifierLearned(self);
    });
    {
        // invalidate reads and clears this handle under the same mutex.
        std::lock_guard<std::recursive_mutex> guard(client->m_);
        client->debugStateObserver_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver(
            weak, kTRKDebugStateChangedNotification, nullptr,
            [](TRKDedoZeduzedeClientProcess& self, const kestros::notify::Notification&) { self.debugStateChanged(); });
    }
    // Comes last, so the controller receives a client whose handlers and observer are already set
    // up.
    controller->addTrailmarkClient(client);
    return client;
}

void TRKDedoZeduzedeClientProcess::debugStateChanged() {
    kestros::activity::KRDebugManager::shared().updateClientDebugInfo(description());
}

void TRKDedoZeduzedeClientProcess::doGetCurrentDebugInfo() {
    std::weak_ptr<TRKDedoZeduzedeClientProcess> weak = weak_from_this();
    // Building and publishing the description on a global queue lets the app's call return without
    // waiting for it. debugStateChanged does the same work directly on the thread of the
    // notification.
    kestros::dispatch::Queue::global()->async([weak] {
        if (auto self = weak.lock()) kestros::activity::KRDebugManager::shared().updateClientDebugInfo(self->description());
    });
}

TRKDedoZeduzedeClientProcess::TRKDedoZeduzedeClientProcess(
    std::shared_ptr<TRKDedoZeduzedeClientProcessesController> controller, TRKClientIdentity identity,
    kestros::qpc::ObjectConnection::Ptr connection)
    : controller_(std::move(controller)), identity_(std::move(identity)), auditToken_(identity_.auditToken),
      connection_(connection) {
    // The daemon counts as busy while any app is connected; invalidation ends it.
    kestros::qpc::qpc_transaction_begin();
    // These rights are read from identity_, since the parameter has been moved from, and stored
    // once so that later checks need no live connection. Rights queried through identity_ at the
    // time of a call, such as the one for pinning, read as missing once the connection is gone.
    clientIsSandboxed_ = auditToken_.isSandboxed();
    applicationIdentifier_ = identity_.entitlementString("application-identifier");
    allowedToUseEligibleEvenWhenInBackground_ = identity_.hasEntitlement(kTRKAlwaysEligibleEvenWhenInBackgroundEntitlement);
    allowedToUseLSAlwaysPick_ = identity_.hasEntitlement(kTRKLSAlwaysPickEntitlement);
    allowedToUseTRKAlwaysAdvertise_ = identity_.hasEntitlement(kTRKCanAlwaysAdvertiseEntitlement);
    allowedToAccessAnyItem_ = identity_.hasEntitlement(kTRKCanModifyAnySuggestedActionEntitlement);
    defaultFrontmostApp_ = identity_.hasEntitlement(kTRKIsDefaultFrontmostAppEntitlement);

    // The signing identifier wins. Otherwise the part after the first colon of the application
    // identifier is used, so "app:com.example.notes" gives "com.example.notes", and one without a
    // colon is taken whole. Neither source sets bundleIdentifierClaimed_, so app state does not
    // replace the result later.
    if (identity_.codeSigningIdentifier) {
        bundleIdentifier_ = identity_.codeSigningIdentifier;
    } else if (applicationIdentifier_) {
        auto colon = applicationIdentifier_->find(':');
        bundleIdentifier_ = colon == std::string::npos ? *applicationIdentifier_ : applicationIdentifier_->substr(colon + 1);
    }
    // The team comes from the first of two entitlements that is present, then from the application
    // identifier, and is empty if none gives one. It goes into advertisement hashes and the keys
    // of the dynamic activity store, so changing this order changes both.
    if (auto team = identity_.entitlementString("dedozeduzede-team-identifier"))
        teamID_ = *team;
    else if (auto developerTeam = identity_.entitlementString("com.quillon.developer.team-identifier"))
        teamID_ = *developerTeam;
    else
        teamID_ = applicationIdentifier_ ? TRKTeamIDFromApplicationIdentifier(*applicationIdentifier_).value_or("") : "";
}

TRKDedoZeduzedeClientProcess::~TRKDedoZeduzedeClientProcess() {
    // A client dropped without invalidation must not leave the daemon busy for ever.
    if (!invalidated_) kestros::qpc::qpc_transaction_end();
}

std::shared_ptr<TRKDedoZeduzedeClientServiceManager> TRKDedoZeduzedeClientProcess::service() const {
    return controller_->manager();
}

std::shared_ptr<TRKPivantaManager> TRKDedoZeduzedeClientProcess::manager() const { return service()->pivantaManager(); }

// The result says whether the handler is, or has been, taken care of. A clean activity calls it at
// once and returns true, a request sent to the app calls it later and returns true, and a save
// already under way or a lost connection returns false without calling it. Callers need their own
// fallback for false.
bool TRKDedoZeduzedeClientProcess::askSourceProcessToUpdateActivityWithUUID(const UUID& uuid, bool evenIfClean,
                                                                            TRKItemCompletionHandler handler) {
    bool needed = false, pending = false;
    {
        // Both sets are read in one locked section so that they describe the same moment.
        std::lock_guard<std::recursive_mutex> guard(m_);
        needed = evenIfClean || dirtyUUIDs_.count(uuid);
        pending = pendingResumeActivityUUIDs_.count(uuid) != 0;
    }
    if (!needed) {
        TRKLog(kTRKLogDetail, " - no need to call back to get updated info for activity {}, because it is not dirty",
               uuid.string());
        // Runs before this method returns, so the caller must not hold a lock that its handler
        // also needs.
        if (handler) handler(std::nullopt);
        return true;
    }
    // One save per activity at a time: a second request is refused, not queued.
    if (pending) {
        TRKLog(kTRKLogDetail, " - A prepareToResume is already in progress for activity {}, so refusing to schedule another one",
               uuid.string());
        return false;
    }
    auto connection = liveConnection();
    if (!connection) {
        TRKLog(kTRKLogWarning,
               "Unable to call willSave for user activity {} for process {} because its owning process/connection seems to be "
               "gone.",
               uuid.string(), description());
        return false;
    }
    std::weak_ptr<TRKDedoZeduzedeClientProcess> weak = weak_from_this();
    // Exactly one of the error handler and the reply runs for a call.
    auto proxy = connection->remoteObjectProxyWithErrorHandler<TRKDedoZeduzedeClientResponseProtocol>(
        [weak, uuid, handler](const Error& error) {
            TRKLog(kTRKLogWarning, "{}: Got error on connection back to client for {}, error: {}",
                   "askSourceProcessToUpdateActivityWithUUID", uuid.string(), error.localizedDescription());
            // The mark has to go on failure too; otherwise each later request for this activity
            // would be refused as already in progress.
            if (auto self = weak.lock()) {
                std::lock_guard<std::recursive_mutex> guard(self->m_);
                self->pendingResumeActivityUUIDs_.erase(uuid);
            }
            if (handler) handler(error);
        });
    {
        // Set before the call is sent, so that even a very quick reply finds the mark and removes
        // it. Set afterwards, it could outlive the reply and block later saves.
        std::lock_guard<std::recursive_mutex> guard(m_);
        pendingResumeActivityUUIDs_.insert(uuid);
    }
    TRKLog(kTRKLogDetail, "Calling back to client to ask it to save activity {}", uuid.string());
    proxy.call<&TRKDedoZeduzedeClientResponseProtocol::askClientTrailmarkToSaveWithCompletion>(
        uuid.string(), [weak, uuid, handler](std::optional<TRKTrailmarkInfoPtr> record, bool saved, std::optional<Error> error) {
            auto self = weak.lock();
            if (error) {
                TRKLog(kTRKLogWarning, "FAILED: Calling back to client to ask it to save activity {} with error {}.",
                       uuid.string(), error->localizedDescription());
                // The app has the activity but could not encode it: the peer that asked is told why
                // rather than handed what the app had before.
                namespace act = kestros::activity;
                // Ownership is checked again because the activity may have been deleted while the
                // app was saving. Other errors are logged and handed to the handler, but not
                // stored with the item.
                if (self && self->ownsActivity(uuid) &&
                    act::isContinuationError(*error, act::KRActivityContinuationErrorInvalidActivity))
                    self->service()->setAdvertiseableItemEncodingError(uuid, *error);
            } else if (self) {
                std::optional<TRKActivityInfo> info;
                if (record && *record) info = TRKActivityInfoFromRecord(**record);
                TRKLog(kTRKLogDetail, "Returned from back to client to ask it to save activity {}, updatedInfo={}", uuid.string(),
                       info ? info->logString() : "(null)");
                // A late reply for an activity this client no longer owns must not write to the
                // manager's item.
                if (info && self->ownsActivity(uuid)) {
                    // The record speaks for this activity whatever UUID it carries.
                    info->uuid = uuid;
                    self->service()->updateAdvertiseableItem(*info);
                }
            }
            if (self) {
                std::lock_guard<std::recursive_mutex> guard(self->m_);
                // The dirty mark goes when the app reports a save. If it did not save, the mark
                // stays and the next request asks again.
                if (saved) self->dirtyUUIDs_.erase(uuid);
                // Cleared before the handler runs, and the lock is released as well, so the
                // handler can start another save of the same activity.
                self->pendingResumeActivityUUIDs_.erase(uuid);
            }
            // The handler is called even when the client has gone in the meantime, so whoever
            // waits for it gets an answer.
            if (handler) handler(error);
        });
    return true;
}

// Locked because invalidate may reset connection_ on another thread. The strong pointer returned
// keeps the connection object in existence while the caller uses it.
kestros::qpc::ObjectConnection::Ptr TRKDedoZeduzedeClientProcess::liveConnection() const {
    std::lock_guard<std::recursive_mutex> guard(m_);
    return connection_.lock();
}

bool TRKDedoZeduzedeClientProcess::didResumeTrailmarkWithUUID(const UUID& uuid, TRKItemCompletionHandler handler) {
    if (auto connection = liveConnection()) {
        auto proxy = connection->remoteObjectProxyWithErrorHandler<TRKDedoZeduzedeClientResponseProtocol>(
            [handler](const Error& error) {
                TRKLog(kTRKLogDetail, "{}: error: {}", "didResumeTrailmarkWithUUID", error.localizedDescription());
                if (handler) handler(error);
            });
        TRKLog(kTRKLogDetail, "Telling client that user activity {} was resumed (on another device).", uuid.string());
        proxy.call<&TRKDedoZeduzedeClientResponseProtocol::tellClientTrailmarkItWasResumed>(uuid.string());
    }
    if (handler) handler(std::nullopt);
    return true;
}

// Can be called repeatedly: the first call does the work and later ones return at the flag. State
// is taken down under the lock, and the activities are handled afterwards without it.
void TRKDedoZeduzedeClientProcess::invalidate() {
    std::vector<UUID> uuids;
    {
        std::lock_guard<std::recursive_mutex> guard(m_);
        if (invalidated_) return;
        invalidated_ = true;
        kestros::qpc::qpc_transaction_end();
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(debugStateObserver_);
        debugStateObserver_ = {};
        if (auto connection = connection_.lock()) {
            connection_.reset();
            // The handler is removed before the connection is invalidated, so that ending the
            // connection from this side does not lead back into this method.
            connection->setInvalidationHandler({});
            connection->invalidate();
        }
        // The loop below needs a copy, as both of its branches erase from activities_.
        uuids.assign(activities_.begin(), activities_.end());
    }
    auto mgr = service();
    for (const UUID& uuid : uuids) {
        // An activity that lives past its app's exit stays with the manager, without its client.
        auto options = mgr->advertiseableItemOptions(uuid);
        // With the option set, the client forgets the activity and the manager's item merely loses
        // its client. Without it, or when the manager has no options for the UUID, the item itself
        // is removed.
        if (options && TRKOptionIsTrue(*options, kLSLivePastProcessExitKey)) {
            {
                std::lock_guard<std::recursive_mutex> guard(m_);
                dirtyUUIDs_.erase(uuid);
                pendingResumeActivityUUIDs_.erase(uuid);
                if (currentActivityUUID_ == uuid) currentActivityUUID_.reset();
                activities_.erase(uuid);
            }
            controller_->removeUUID(uuid, this);
            mgr->clearAdvertiseableItemClient(uuid);
        } else {
            removeTrailmarkAdvertiseableItemByUUID(uuid);
        }
    }
}

std::optional<std::string> TRKDedoZeduzedeClientProcess::bundleIdentifier() const {
    std::lock_guard<std::recursive_mutex> guard(m_);
    return bundleIdentifier_;
}

void TRKDedoZeduzedeClientProcess::setBundleIdentifier(std::optional<std::string> bundleIdentifier) {
    std::lock_guard<std::recursive_mutex> guard(m_);
    bundleIdentifier_ = std::move(bundleIdentifier);
}

// App state may fill in a missing identifier or replace one the app merely claimed, but not one
// from the signature or entitlements. If the app claimed "com.example.a" and app state says
// "com.example.b", the latter is kept and is no longer a claim, so a second call returns false.
bool TRKDedoZeduzedeClientProcess::takeBundleIdentifierFromAppState(const std::string& bundleIdentifier) {
    std::lock_guard<std::recursive_mutex> guard(m_);
    if (bundleIdentifier_ && !bundleIdentifierClaimed_) return false;
    bundleIdentifier_ = bundleIdentifier;
    bundleIdentifierClaimed_ = false;
    return true;
}

std::optional<std::string> TRKDedoZeduzedeClientProcess::applicationIdentifier() const {
    std::lock_guard<std::recursive_mutex> guard(m_);
    return applicationIdentifier_;
}

std::optional<UUID> TRKDedoZeduzedeClientProcess::currentActivityUUID() const {
    std::lock_guard<std::recursive_mutex> guard(m_);
    return currentActivityUUID_;
}

bool TRKDedoZeduzedeClientProcess::ownsActivity(const UUID& uuid) const {
    std::lock_guard<std::recursive_mutex> guard(m_);
    return activities_.count(uuid) != 0;
}

std::vector<UUID> TRKDedoZeduzedeClientProcess::uniqueIdentifiers() const {
    std::lock_guard<std::recursive_mutex> guard(m_);
    return {activities_.begin(), activities_.end()};
}

// Returns whether this client owned the activity, not whether anything was removed. A client
// allowed to access any item can remove another app's activity and still gets false.
bool TRKDedoZeduzedeClientProcess::removeTrailmarkAdvertiseableItemByUUID(const UUID& uuid) {
    bool owned = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_);
        // The marks are dropped before the ownership test, because doMarkTrailmarkAsDirty can add
        // a UUID that this client does not own.
        dirtyUUIDs_.erase(uuid);
        pendingResumeActivityUUIDs_.erase(uuid);
        if (currentActivityUUID_ == uuid) currentActivityUUID_.reset();
        owned = activities_.count(uuid) != 0;
        // Without ownership or the right to access any item, the manager's item is left alone.
        if (!owned && !allowedToAccessAnyItem_) return false;
        activities_.erase(uuid);
    }
    // The lock is released by now, so the controller and the manager are called without holding
    // m_.
    controller_->removeUUID(uuid, this);
    service()->removeAdvertiseableItem(uuid);
    return owned;
}

// An activity must first be the client's current one; no option or entitlement gets round that.
// After that the first reason that applies is enough, from a forced pick through visibility to
// background rights.
bool TRKDedoZeduzedeClientProcess::isEligibleToAdvertiseWithUUID(const UUID& uuid) {
    if (currentActivityUUID() != uuid) return false;
    auto options = service()->advertiseableItemOptions(uuid);
    // The option counts as a number here: 1 is enough, while 0 or a missing value falls through to
    // the next reasons.
    if (allowedToUseLSAlwaysPick_ && options && TRKOptionInteger(*options, TRKDedoZeduzedeAlwaysPickKey).value_or(0) > 0)
        return true;
    // A visible app needs a known bundle identifier, so one whose identifier has not yet arrived
    // does not qualify on this ground.
    if (bundleIdentifier() && controller_->clientIsVisible(this)) return true;
    if (defaultFrontmostApp_) return true;
    if (allowedToUseLSAlwaysEligible() && options && TRKOptionIsTrue(*options, kLSAlwaysEligibleKey)) return true;
    // The last reason needs both sides: the entitlement on the app and the option on this
    // activity.
    if (allowedToUseEligibleEvenWhenInBackground_)
        return options && TRKOptionIsTrue(*options, TRKDedoZeduzedeEligibleEvenWhenInBackgroundKey);
    return false;
}

// Unlike ordinary eligibility this does not depend on the current activity or on visibility, just
// on the entitlement and the activity's option.
bool TRKDedoZeduzedeClientProcess::isEligibleToAlwaysAdvertiseWithUUID(const UUID& uuid) {
    if (!allowedToUseTRKAlwaysAdvertise_) return false;
    auto options = service()->advertiseableItemOptions(uuid);
    return options && TRKOptionIsTrue(*options, TRKAlwaysAdvertiseKey);
}

bool TRKDedoZeduzedeClientProcess::isDirtyActivityWithUUID(const UUID& uuid) {
    std::lock_guard<std::recursive_mutex> guard(m_);
    return dirtyUUIDs_.count(uuid) != 0;
}

// With no activities the text reads like "TrailmarkClient(pid=41/com.example.notes uuids={})".
std::string TRKDedoZeduzedeClientProcess::description() const {
    std::lock_guard<std::recursive_mutex> guard(m_);
    std::string uuids = "{";
    for (const UUID& u : activities_) uuids += u.string() + " ";
    uuids += "}";
    return fmt::format("TrailmarkClient(pid={}/{} uuids={})", pid(), bundleIdentifier_.value_or("(null)"), uuids);
}

std::string TRKDedoZeduzedeClientProcess::statusString() const {
    std::lock_guard<std::recursive_mutex> guard(m_);
    const bool currentDirty = currentActivityUUID_ && dirtyUUIDs_.count(*currentActivityUUID_);
    std::string out = fmt::format("{} pid={} currentActive={}{} otherUUIDS:={{ ", bundleIdentifier_.value_or("(null)"),
                                  pid(), currentActivityUUID_ ? currentActivityUUID_->string() : "-",
                                  currentDirty ? "(dirty) " : "");
    for (const UUID& u : activities_) {
        // The current activity was already printed at the start of the line, so the list of others
        // leaves it out.
        if (u == currentActivityUUID_) continue;
        out += fmt::format("{}{} ", u.string(), dirtyUUIDs_.count(u) ? "(dirty)" : "");
    }
    out += "}";
    return out;
}

void TRKDedoZeduzedeClientProcess::doInitializeWithClientVersion(
    int64_t version, std::optional<Value> clientInfo,
    std::function<void(int64_t, std::optional<Value>, std::optional<Error>)> reply) {
    // The version is logged and changes nothing; the reply carries 1 whatever the app sent.
    TRKLog(kTRKLogDetail, "CLIENT: version={}, {} {} any={} sandbox={} clientInfo={}", version, auditToken_.description(),
           bundleIdentifier().value_or("(null)"), yesNo(allowedToAccessAnyItem_), yesNo(clientIsSandboxed_),
           clientInfo ? clientInfo->description() : "(null)");
    if (clientInfo && clientInfo->isDictionary()) {
        std::lock_guard<std::recursive_mutex> guard(m_);
        auto infoBundle = clientInfo->getString("CFBundleIdentifier");
        // The app's own word for its bundle identifier is used when none is known, and is marked
        // as a claim. Fetching a received item does not accept a claim as proof, and app state may
        // overwrite it.
        auto claimBundle = [&] {
            if (bundleIdentifier_ || !infoBundle) return;
            bundleIdentifier_ = infoBundle;
            bundleIdentifierClaimed_ = true;
        };
        // For a sandboxed app the claim comes first, because a missing application identifier is
        // then filled from the bundle identifier; an application identifier in the app's info is
        // not read. An app outside the sandbox may supply it itself. teamID_ stays as the
        // constructor set it in both cases.
        if (clientIsSandboxed_) {
            claimBundle();
            if (!applicationIdentifier_) applicationIdentifier_ = bundleIdentifier_;
        } else {
            if (!applicationIdentifier_) applicationIdentifier_ = clientInfo->getString("application-identifier");
            claimBundle();
        }
    }
    if (reply) reply(1, std::nullopt, std::nullopt);
}

bool TRKDedoZeduzedeClientProcess::registerAdvertisableTrailmarkInfo(const TRKActivityInfo& info, Error* error) {
    auto mgr = service();
    // doRegisterTrailmarkInfo has already tested for a duplicate with a more specific error, so
    // this general one appears when another registration of the same UUID got in between.
    if (mgr->hasAdvertiseableItem(info.uuid)) {
        Error e("TRKTrailmark", -1);
        TRKLog(kTRKLogWarning, "{}, returning error {} for request to create trailmark {}", __func__, e.localizedDescription(),
               info.uuid.string());
        if (error) *error = e;
        return false;
    }
    // A team other than the app's own would let it advertise as another app: only a client that
    // may touch any item can choose it.
    std::string team = teamID_;
    // Options that are not a dictionary are treated as naming no team.
    if (auto requested = info.options.isDictionary() ? info.options.getString(TRKDedoZeduzedeTypeTeamIDOverideKey)
                                                     : std::nullopt) {
        if (allowedToAccessAnyItem_)
            team = *requested;
        else
            TRKLog(kTRKLogWarning, "Ignoring the team identifier override {} of the activity {} from process pid={}.",
                   *requested, info.uuid.string(), pid());
    }
    // shared_from_this needs an object owned by a shared_ptr, which create provides.
    auto self = shared_from_this();
    // The controller and activities_ learn of the UUID before the manager gets the item, so a
    // question about its owner or ownership that the new item sets off finds the answer in place.
    controller_->addUUID(info.uuid, self);
    {
        std::lock_guard<std::recursive_mutex> guard(m_);
        activities_.insert(info.uuid);
    }
    mgr->addAdvertiseableItem(info, team, self);
    return true;
}

// Differs from the advertisable path in two ways: a team identifier in the options is not looked
// at, and the activity is also stored as a local item that has this client as its origin.
bool TRKDedoZeduzedeClientProcess::registerLocalTrailmarkInfo(const TRKActivityInfo& info, Error* error) {
    auto mgr = service();
    if (mgr->hasAdvertiseableItem(info.uuid)) {
        Error e("TRKTrailmark", -1);
        TRKLog(kTRKLogWarning, "{}, returning error {} for request to create trailmark {}", __func__, e.localizedDescription(),
               info.uuid.string());
        if (error) *error = e;
        return false;
    }
    auto self = shared_from_this();
    controller_->addUUID(info.uuid, self);
    {
        std::lock_guard<std::recursive_mutex> guard(m_);
        activities_.insert(info.uuid);
    }
    mgr->addAdvertiseableItem(info, teamID_, self);
    mgr->addLocalPivantaItem(info, self);
    return true;
}

void TRKDedoZeduzedeClientProcess::doRegisterTrailmarkInfo(const TRKActivityInfo& info, ErrorReply reply) {
    // A missing bundle identifier is logged but does not stop the registration, since it may still
    // arrive from app state.
    if (!bundleIdentifier())
        TRKLogAlsoCommon(kTRKLogFailure,
                         "{}, Client with pid {} is trying to register an activity and we could not look up a bundle ID "
                         "for them. Trailmark info: {}",
                         __func__, pid(), info.logString());
    std::optional<Error> error;
    // The duplicate test comes first, so a UUID in use that also lacks a type is reported as a
    // duplicate.
    if (service()->hasAdvertiseableItem(info.uuid)) {
        TRKLog(kTRKLogWarning, "The provided uuid {} for the activity {} already belongs to another activity",
               info.uuid.string(), info.logString());
        error = act::continuationError(act::KRActivityContinuationErrorDuplicateIdentifier);
    } else if (!info.typeIdentifier || info.typeIdentifier->empty()) {
        TRKLog(kTRKLogWarning, "The application with pid {}/{} didn't provide a typeIdentifier.", pid(),
               bundleIdentifier().value_or("(null)"));
        error = act::continuationError(act::KRActivityContinuationErrorMissingTypeIdentifier);
    } else {
        // A general error to start with; the registration method replaces it when it fails.
        Error e("TRKTrailmark", -1);
        const bool ok = isAdvertisableActionType(info.type) ? registerAdvertisableTrailmarkInfo(info, &e)
                                                            : registerLocalTrailmarkInfo(info, &e);
        if (!ok) error = e;
    }
    if (error)
        TRKLogAlsoCommon(kTRKLogFailure, "{}, refusing to register user activity from client, and returning error {} for item {} {}",
                         __func__, error->localizedDescription(), info.uuid.string(), info.typeIdentifier.value_or("(null)"));
    if (reply) reply(error);
}

// Looks for the UUID in three places in turn: registered activities, received items, then the
// pinned one. The first place that knows it decides, and a caller who may not read it there gets
// the same "no such activity" error as for an unknown UUID.
void TRKDedoZeduzedeClientProcess::doFetchTrailmarkInfoWithUUID(
    const UUID& uuid, std::function<void(std::optional<TRKActivityInfo>, std::optional<Error>)> reply) {
    auto mgr = service();
    if (mgr->hasAdvertiseableItem(uuid)) {
        // Another app's activity is only for clients that may touch any item, or read it: one
        // entitled to learn which activity is current may read any local activity whose
        // identifier it holds, not only the current one.
        auto owner = controller_->trailmarkClientForUUID(uuid);
        if (owner.get() == this || allowedToAccessAnyItem_ ||
            identity_.hasEntitlement(kTRKCanGetCurrentActivityInfoEntitlement)) {
            if (owner && owner->isDirtyActivityWithUUID(uuid)) {
                // The reply waits for the owner's save, so the caller gets what the user sees now.
                // If the activity became clean in the meantime, the handler runs at once and the
                // stored record is read.
                bool willAnswer = owner->askSourceProcessToUpdateActivityWithUUID(
                    uuid, false, [mgr, uuid, reply](std::optional<Error> e) {
                        if (!reply) return;
                        // A failed save is passed on as an error, without the older record.
                        if (e)
                            reply(std::nullopt, e);
                        else
                            reply(mgr->copyTrailmarkInfo(uuid), std::nullopt);
                    });
                // The app cannot be asked now (gone, or a save already under way): the app that
                // fetches still gets an answer, the record as last saved.
                if (!willAnswer && reply) reply(mgr->copyTrailmarkInfo(uuid), std::nullopt);
                return;
            }
            auto record = mgr->copyTrailmarkInfo(uuid);
            // If the item vanished after the first check there is no record, and control falls
            // through to the error at the end.
            if (record) {
                if (reply) reply(record, std::nullopt);
                return;
            }
        }
    } else if (auto received = mgr->pivantaItemInfo(uuid)) {
        // A received item is for the app it was matched to (or the one that made a local one).
        bool provenBundle = false;
        {
            std::lock_guard<std::recursive_mutex> guard(m_);
            // The received identifier must be present: two missing ones would compare equal and
            // hand the item to an app without an identifier.
            provenBundle = received->bundleIdentifier && received->bundleIdentifier == bundleIdentifier_ &&
                           !bundleIdentifierClaimed_;
        }
        const bool forCaller = provenBundle ||
                               received->originatingClient == static_cast<const void*>(this);
        if (forCaller || allowedToAccessAnyItem_) {
            // The payload fetch takes over the reply, so nothing may answer after this line.
            mgr->fetchPivantaItemPayload(uuid, std::move(reply));
            return;
        }
    } else if (auto pinned = mgr->pinnedTrailmarkInfo(); pinned && pinned->uuid == uuid) {
        // The pinned activity carries the random UUID that doPinTrailmarkInfo returned, and that
        // is what the caller has to ask for.
        TRKLog(kTRKLogDetail, " -- Sending Pinned trailmarkInfo back to client: {}", pinned->logString());
        if (reply) reply(pinned, std::nullopt);
        return;
    }
    Error error = act::continuationError(act::KRActivityContinuationErrorNoSuchActivity);
    TRKLogAlsoCommon(kTRKLogFailure,
                     "Activity with uuid {} fetch requested, but was neither a locally created item nor a pivanta item, so "
                     "returning error {}",
                     uuid.string(), error.localizedDescription());
    if (reply) reply(std::nullopt, error);
}

void TRKDedoZeduzedeClientProcess::doUpdateTrailmarkInfo(const TRKActivityInfo& info, bool makeCurrent, ErrorReply reply) {
    auto mgr = service();
    // Updates are accepted from the owner alone; the right to access any item does not help here.
    if (ownsActivity(info.uuid)) {
        if (makeCurrent) {
            bool becomes = false;
            {
                std::lock_guard<std::recursive_mutex> guard(m_);
                // The comparison has to come before the assignment. It limits the log lines to a
                // real change, while the manager's item is updated either way.
                becomes = currentActivityUUID_ != info.uuid;
                currentActivityUUID_ = info.uuid;
            }
            if (becomes) {
                TRKLog(kTRKLogDetail, "- Making {} into the currentItem from process {}/{}", info.logString(),
                       bundleIdentifier().value_or("(null)"), pid());
                TRKLogAlsoCommon(kTRKLogFailure, "BECOMECURRENT:{}, from process {}/{}", info.logString(),
                                 bundleIdentifier().value_or("(null)"), pid());
            }
            mgr->updateAdvertiseableItem(info);
            // Counted on each update that asks to be current, including repeats for the activity
            // that already is.
            TRKCountResumableActivity(&auditToken_, identity_.codeSigningIdentifier, info.typeIdentifier);
        } else {
            mgr->updateAdvertiseableItem(info);
        }
        if (reply) reply(std::nullopt);
        return;
    }
    // "Not available" means the UUID exists but belongs to someone else, "not registered" that the
    // manager has no such item.
    Error error = act::continuationError(mgr->hasAdvertiseableItem(info.uuid) ? act::KRActivityContinuationErrorNotAvailable
                                                                               : act::KRActivityContinuationErrorNotRegistered);
    TRKLogAlsoCommon(kTRKLogFailure, "{}, refusing to register user activity from client, and returning error {} for item {} {}",
                     __func__, error.localizedDescription(), info.uuid.string(), info.typeIdentifier.value_or("(null)"));
    if (reply) reply(error);
}

void TRKDedoZeduzedeClientProcess::doUpdateTrailmarkWithUUID(const std::optional<UUID>& uuid, bool setActive) {
    // A call with setActive false changes nothing; an app gives up its current activity by passing
    // no UUID with setActive true.
    if (!setActive) return;
    bool pick = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_);
        // Three cases: an owned UUID becomes current and triggers a pick if it was not already, no
        // UUID clears the current one and triggers a pick each time, and a UUID this client does
        // not own is ignored.
        if (uuid && activities_.count(*uuid)) {
            pick = currentActivityUUID_ != uuid;
            currentActivityUUID_ = uuid;
        } else if (!uuid) {
            currentActivityUUID_.reset();
            pick = true;
        }
    }
    // Called after the lock is released, with the new current activity already in place for
    // eligibility checks.
    if (pick) service()->triggerPickingNewAdvertisedItem(0);
}

void TRKDedoZeduzedeClientProcess::doDeleteTrailmarkWithUUID(const std::optional<UUID>& uuid) {
    TRKLog(kTRKLogDetail, "{} {}", __func__, uuid ? uuid->string() : "(null)");
    if (uuid) removeTrailmarkAdvertiseableItemByUUID(*uuid);
}

void TRKDedoZeduzedeClientProcess::doMarkTrailmarkAsDirty(const UUID& uuid, bool forceImmediate,
                                                          const std::optional<std::string>& webpageURL) {
    {
        std::lock_guard<std::recursive_mutex> guard(m_);
        dirtyUUIDs_.insert(uuid);
    }
    auto mgr = service();
    // For an activity that is not being advertised the dirty mark is enough, since a later fetch
    // will ask the app to save it. The rest refreshes the advertisement on the air.
    if (mgr->currentAdvertisedItemUUID() != uuid || !ownsActivity(uuid)) return;
    auto record = mgr->copyTrailmarkInfo(uuid);
    if (!record) return;
    // A URL that came with the call is stored right away, without waiting for the app's save, as
    // the host of a web page is part of what gets hashed.
    if (webpageURL) {
        record->webpageURL = webpageURL;
        mgr->updateAdvertiseableItem(*record);
    }
    // Passing false for evenIfClean still reaches the app, because the activity was marked dirty
    // at the top of this method.
    if (forceImmediate && currentActivityUUID() == uuid) {
        // The app's save hands the fresh record to the manager; the advertisement follows.
        askSourceProcessToUpdateActivityWithUUID(uuid, false, [mgr](std::optional<Error> e) {
            if (!e) mgr->triggerUpdateAdvertisement();
        });
    } else {
        // Without an immediate save the manager gets the record it already had, with the new URL
        // if there was one, and the activity stays dirty.
        mgr->updateAdvertiseableItem(*record);
    }
}

// The record is taken by value because its UUID is replaced. The caller learns the new UUID from
// the reply and can fetch the pinned activity with it.
void TRKDedoZeduzedeClientProcess::doPinTrailmarkInfo(
    TRKActivityInfo info, std::function<void(std::optional<UUID>, std::optional<Error>)> reply) {
    if (!identity_.hasEntitlement(kTRKCanOpenActivityEntitlement)) {
        TRKLog(kTRKLogFailure, "*** Attempt to pin activity from process pid={}, which doesn't have the {} entitlement.", pid(),
               kTRKCanOpenActivityEntitlement);
        if (reply) reply(std::nullopt, act::continuationError(act::KRActivityContinuationErrorMissingEntitlement));
        return;
    }
    info.uuid = UUID::random();
    service()->setPinnedTrailmarkInfo(info);
    if (reply) reply(info.uuid, std::nullopt);
}

void TRKDedoZeduzedeClientProcess::doGetCurrentTrailmarkInfo(
    std::function<void(std::optional<UUID>, std::optional<std::string>, std::optional<Error>)> reply) {
    if (!identity_.hasEntitlement(kTRKCanGetCurrentActivityInfoEntitlement)) {
        TRKLog(kTRKLogFailure,
               "*** Attempt to get current activity information from process pid={}, which doesn't have the {} entitlement.",
               pid(), kTRKCanGetCurrentActivityInfoEntitlement);
        if (reply)
            reply(std::nullopt, std::nullopt, act::continuationError(act::KRActivityContinuationErrorMissingEntitlement));
        return;
    }
    auto mgr = service();
    std::optional<UUID> uuid = mgr->currentAdvertisedItemUUID();
    // With nothing on the air, the first item in the advertising order stands for the current
    // activity.
    if (!uuid) {
        auto order = mgr->trkAdvertisableItemsInOrder();
        if (!order.empty()) uuid = order.front();
    }
    if (!uuid) {
        // Having no activity is an ordinary answer: the three values are empty and no error is
        // set.
        if (reply) reply(std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    std::optional<std::string> bundle;
    // The bundle stays empty when the activity has no connected owner or the owner's identifier is
    // not known yet.
    if (auto owner = controller_->trailmarkClientForUUID(*uuid)) bundle = owner->bundleIdentifier();
    if (reply) reply(uuid, bundle, std::nullopt);
}

// Gives the key of an entry in the dynamic activity store. Team "T1", type "com.example.view" and
// activity "42" are hashed as "T1:com.example.view:42". The key is the hash's lookup string, its
// hex form if there is none, or the plain text if hashing fails. Adding and removing both use this
// method, so a change here would orphan stored entries.
std::string TRKDedoZeduzedeClientProcess::dynamicEntryKey(const std::string& appActivityType,
                                                          const std::string& dynamicActivity) const {
    const std::string text = fmt::format("{}:{}:{}", teamID_, appActivityType, dynamicActivity);
    auto hash = act::advertisementHash(int(act::AdvertisementHashKind::TeamAndType), text);
    if (!hash) return text;
    return act::advertisementLookupString(*hash).value_or(TRKHexStringFromData(*hash));
}

void TRKDedoZeduzedeClientProcess::doAddDynamicTrailmark(const std::string& dynamicActivity,
                                                         const std::string& appActivityType) {
    TRKLogAlsoCommon(kTRKLogFailure, "{} {} {}", __func__, dynamicActivity, appActivityType);
    // This hash leaves the dynamic part out, so entries of one team and type share it, while the
    // entry's key below includes that part and differs.
    std::string hashKey = fmt::format("{}:{}", teamID_, appActivityType);
    if (auto hash = act::advertisementHash(int(act::AdvertisementHashKind::TeamAndType), hashKey))
        hashKey = act::advertisementLookupString(*hash).value_or(TRKHexStringFromData(*hash));
    auto stored = kestros::prefs::copyAppValue(kTRKDynamicUserActivitiesKey, kTRKDynamicUserActivitiesDomain);
    // A missing value or one that is not a dictionary starts an empty store, which the write below
    // then puts in its place.
    kestros::plist::Dictionary entries(stored && stored->isDictionary() ? *stored : Value::dictionary({}));
    const std::string key = dynamicEntryKey(appActivityType, dynamicActivity);
    // The limits apply to new entries. Adding an activity that is already stored rewrites its
    // entry even when the store is full.
    if (!entries.get(key)) {
        size_t ofTeam = 0;
        if (stored && stored->isDictionary())
            for (const auto& [k, entry] : stored->entries())
                if (entry.isDictionary() && entry.getString(kTRKDynamicTrailmarkTeamIDKey) == teamID_) ++ofTeam;
        // The counts are taken before the insertion, so reaching a limit already refuses the next
        // entry, and neither the team's count nor the total grows past its limit here.
        if (ofTeam >= kTRKDynamicActivitiesPerTeamLimit || entries.size() >= kTRKDynamicActivitiesLimit) {
            TRKLog(kTRKLogFailure,
                   "Refusing dynamic activity {} of {} from process pid={}: the store holds {} of its team's and {} in all.",
                   dynamicActivity, appActivityType, pid(), ofTeam, entries.size());
            return;
        }
    }
    entries.set(key,
                Value::dictionary({{kTRKDynamicTrailmarkHashKey, Value(hashKey)},
                                   {kTRKDynamicActivityKey, Value(dynamicActivity)},
                                   {kTRKDynamicTrailmarkTeamIDKey, Value(teamID_)},
                                   {kTRKDynamicTrailmarkAppActivityKey, Value(appActivityType)}}));
    // The whole dictionary is written back, not the one entry, so a change made elsewhere between
    // the read above and this write would be replaced.
    kestros::prefs::setAppValue(kTRKDynamicUserActivitiesKey, entries.freeze(), kTRKDynamicUserActivitiesDomain);
    kestros::prefs::appSynchronize(kTRKDynamicUserActivitiesDomain);
}

// With a dynamic activity this removes the one entry under its key; without one it removes the
// team's entries for the given activity type.
void TRKDedoZeduzedeClientProcess::doRemoveDynamicTrailmark(const std::optional<std::string>& dynamicActivity,
                                                            const std::string& appActivityType) {
    TRKLogAlsoCommon(kTRKLogFailure, "{} {} {}", __func__, dynamicActivity.value_or("(null)"), appActivityType);
    auto stored = kestros::prefs::copyAppValue(kTRKDynamicUserActivitiesKey, kTRKDynamicUserActivitiesDomain);
    // With no usable store there is nothing to remove, and the preferences are left untouched.
    if (!stored || !stored->isDictionary()) return;
    kestros::plist::Dictionary entries;
    for (const auto& [key, entry] : stored->entries()) {
        bool remove = false;
        if (dynamicActivity) {
            // The team is part of the hashed text, so the key is built for this app's own team.
            remove = key == dynamicEntryKey(appActivityType, *dynamicActivity);
        } else if (entry.isDictionary()) {
            // Only this app's team's entries: another team's dynamic activities are not its to drop.
            remove = entry.getString(kTRKDynamicTrailmarkAppActivityKey) == appActivityType &&
                     entry.getString(kTRKDynamicTrailmarkTeamIDKey) == teamID_;
        }
        // The entries to keep are collected into a new dictionary, so the stored one is not
        // changed while it is being walked. When no dynamic activity is given, an entry that is
        // not a dictionary is kept.
        if (!remove) entries.set(key, entry);
    }
    kestros::prefs::setAppValue(kTRKDynamicUserActivitiesKey, entries.freeze(), kTRKDynamicUserActivitiesDomain);
    kestros::prefs::appSynchronize(kTRKDynamicUserActivitiesDomain);
}

}  // namespace trailmand
