#include "ActivityDaemonLink.h"

#include "kestros/activity/ActivityClientProtocol.h"
#include "kestros/activity/ActivityErrors.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/notify/Notify.h"

namespace kestros::activity::detail {

namespace {

// Posted by the daemon whenever it starts.
constexpr const char* kDaemonStartedNotification = "com.quillon.basilane.dedozeduzede.reconnection";

// What the daemon calls on this process: answered from the activity of that UUID.
class ActivityCallbacks : public ActivityClientResponseProtocol {
public:
    void askClientTrailmarkToSave(std::string uuid) override {
        if (auto a = find(uuid))
            if (auto d = a->delegate()) d->userActivityWillSave(*a);
    }
    void askClientTrailmarkToSaveWithCompletion(
        std::string uuid, std::function<void(std::optional<KRTrailmarkInfoPtr>, bool, std::optional<Error>)> reply) override {
        auto a = find(uuid);
        if (!a) {
            KESTROS_LOG(log::kNotice, "activity: the daemon asked to save {}, which this process does not have", uuid);
            return reply(std::nullopt, false, continuationError(KRActivityContinuationErrorNoSuchActivity));
        }
        if (auto d = a->delegate()) d->userActivityWillSave(*a);
        auto record = a->record();
        // A user info that does not encode would otherwise reach the daemon as none, and the
        // other device would resume the activity without its content.
        if (!record->encodedUserInfo && !a->userInfo().isNull()) {
            auto packed = plist::encodeBinary(a->userInfo());
            Error why = packed ? Error("kestros.activity", 1, "the user info encodes to nothing") : packed.error();
            KESTROS_LOG(log::kWarning, "activity: the user info of {} could not be encoded: {}", uuid,
                        why.localizedDescription());
            return reply(record, false, continuationError(KRActivityContinuationErrorInvalidActivity, why,
                                                          "The activity's user info could not be encoded"));
        }
        reply(record, true, std::nullopt);
    }
    void tellClientTrailmarkItWasResumed(std::string uuid) override {
        if (auto a = find(uuid))
            if (auto d = a->delegate()) d->userActivityWasContinued(*a);
    }

private:
    static UserActivityPtr find(const std::string& text) {
        auto uuid = UUID::parse(text);
        return uuid ? ActivityService::shared().activityWithUUID(*uuid) : nullptr;
    }
};

void logFailure(const char* what, const UUID& uuid, const std::optional<Error>& e) {
    if (e) KESTROS_LOG(log::kWarning, "activity: the daemon refused to {} {}: {}", what, uuid.string(), e->localizedDescription());
}

}  // namespace

qpc::ObjectConnection::Ptr DaemonLink::connectionLocked() {
    if (offline_) return nullptr;
    if (!connection_) {
        auto c = qpc::ObjectConnection::toService(kActivityClientServiceName);
        if (!c) return nullptr;
        c->setRemoteObjectInterface(activityClientInterface());
        c->setExportedInterface(activityClientResponseInterface());
        c->setExportedObject<ActivityClientResponseProtocol>(std::make_shared<ActivityCallbacks>());
        std::weak_ptr<DaemonLink> weak = weak_from_this();
        std::weak_ptr<qpc::ObjectConnection> weakConnection = c;
        // The daemon went away: it forgot everything this process told it. The next send reaches
        // the daemon that replaces it, so tell it again now; one that starts later hears it on
        // its start-up notice.
        c->setInterruptionHandler([weak, weakConnection] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->m_);
                if (self->connection_ != weakConnection.lock()) return;
                self->watchForDaemonLocked();
            }
            self->reintroduce("the hand-over daemon went away");
        });
        // Nobody serves the name: stay with this process's own view until the daemon announces itself.
        c->setInvalidationHandler([weak, weakConnection] {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->m_);
            if (self->connection_ != weakConnection.lock()) return;
            KESTROS_LOG(log::kInfo, "activity: the hand-over daemon does not serve {}; keeping activities in this process",
                        kActivityClientServiceName);
            self->connection_.reset();
            self->initialized_ = false;
            self->answered_ = false;
            self->registered_.clear();
            self->offline_ = true;
            self->watchForDaemonLocked();
        });
        c->resume();
        connection_ = c;
    }
    if (!initialized_) {
        initialized_ = true;
        std::weak_ptr<DaemonLink> weak = weak_from_this();
        connection_->remoteObjectProxyWithErrorHandler<ActivityClientProtocol>([](const Error&) {})
            .call<&ActivityClientProtocol::doInitializeWithClientVersion>(
                kActivityClientVersion, std::optional<plist::Value>(),
                [weak](int64_t version, std::optional<plist::Value>, std::optional<Error> e) {
                    if (e) return;
                    KESTROS_LOG(log::kInfo, "activity: the hand-over daemon speaks version {}", version);
                    if (auto self = weak.lock()) {
                        std::lock_guard lock(self->m_);
                        self->answered_ = true;
                    }
                });
    }
    return connection_;
}

void DaemonLink::watchForDaemonLocked() {
    if (notifyToken_ != -1) return;
    std::weak_ptr<DaemonLink> weak = weak_from_this();
    int token = -1;
    if (notify::notify_register_dispatch(kDaemonStartedNotification, &token, ActivityService::shared().queue_,
                                         [weak](int) {
                                             if (auto self = weak.lock()) self->daemonAnnounced();
                                         }) == notify::NOTIFY_STATUS_OK) {
        notifyToken_ = token;
    } else {
        // Without the notice, try the daemon again on the next change instead.
        offline_ = false;
    }
}

void DaemonLink::watchForDaemon() {
    std::lock_guard lock(m_);
    watchForDaemonLocked();
}

void DaemonLink::daemonAnnounced() {
    {
        std::lock_guard lock(m_);
        offline_ = false;
    }
    reintroduce("the hand-over daemon started");
    ActivityService::shared().daemonCameBack();
}

void DaemonLink::reintroduce(const char* why) {
    {
        std::lock_guard lock(m_);
        KESTROS_LOG(log::kInfo, "activity: {}; telling it this process's activities", why);
        initialized_ = false;
        answered_ = false;
        registered_.clear();
        // Introduced even with nothing to tell, so that the daemon knows this process again.
        connectionLocked();
    }
    auto& service = ActivityService::shared();
    for (const auto& r : service.registrations())
        if (r.second) dynamicTypeAdded(r.first, *r.second);
    if (auto current = service.currentActivity()) activityBecameCurrent(current);
}

void DaemonLink::activityBecameCurrent(const UserActivityPtr& a) {
    std::lock_guard lock(m_);
    auto c = connectionLocked();
    if (!c) return;
    auto record = a->record();
    const UUID uuid = a->uuid();
    auto proxy = c->remoteObjectProxyWithErrorHandler<ActivityClientProtocol>([](const Error&) {});
    if (registered_.insert(uuid).second)
        proxy.call<&ActivityClientProtocol::doRegisterTrailmarkInfo>(
            record, [uuid](std::optional<Error> e) { logFailure("register", uuid, e); });
    proxy.call<&ActivityClientProtocol::doUpdateTrailmarkInfo>(
        record, true, [uuid](std::optional<Error> e) { logFailure("make current", uuid, e); });
}

void DaemonLink::currentResigned() {
    std::lock_guard lock(m_);
    if (auto c = connectionLocked())
        c->remoteObjectProxyWithErrorHandler<ActivityClientProtocol>([](const Error&) {})
            .call<&ActivityClientProtocol::doUpdateTrailmarkWithUUID>(std::optional<std::string>(), true);
}

void DaemonLink::activityInvalidated(const UUID& uuid) {
    std::lock_guard lock(m_);
    if (!registered_.erase(uuid)) return;
    if (auto c = connectionLocked())
        c->remoteObjectProxyWithErrorHandler<ActivityClientProtocol>([](const Error&) {})
            .call<&ActivityClientProtocol::doDeleteTrailmarkWithUUID>(uuid.string());
}

void DaemonLink::activityNeedsSave(const UUID& uuid) {
    std::lock_guard lock(m_);
    if (!registered_.count(uuid)) return;
    if (auto c = connectionLocked())
        c->remoteObjectProxyWithErrorHandler<ActivityClientProtocol>([](const Error&) {})
            .call<&ActivityClientProtocol::doMarkTrailmarkAsDirty>(uuid.string(), false, std::optional<std::string>());
}

void DaemonLink::dynamicTypeAdded(const std::string& type, const std::string& dynamicType) {
    std::lock_guard lock(m_);
    if (auto c = connectionLocked())
        c->remoteObjectProxyWithErrorHandler<ActivityClientProtocol>([](const Error&) {})
            .call<&ActivityClientProtocol::doAddDynamicTrailmark>(dynamicType, type);
}

void DaemonLink::dynamicTypeRemoved(const std::string& type, const std::optional<std::string>& dynamicType) {
    std::lock_guard lock(m_);
    if (auto c = connectionLocked())
        c->remoteObjectProxyWithErrorHandler<ActivityClientProtocol>([](const Error&) {})
            .call<&ActivityClientProtocol::doRemoveDynamicTrailmark>(dynamicType, type);
}

bool DaemonLink::isConnected() const {
    std::lock_guard lock(m_);
    return answered_;
}

void DaemonLink::reset() {
    qpc::ObjectConnection::Ptr old;
    {
        std::lock_guard lock(m_);
        old = std::move(connection_);
        connection_.reset();
        offline_ = false;
        initialized_ = false;
        answered_ = false;
        registered_.clear();
        if (notifyToken_ != -1) notify::notify_cancel(notifyToken_);
        notifyToken_ = -1;
    }
    if (old) {
        old->setInvalidationHandler({});
        old->invalidate();
    }
}

namespace {

// The daemon's change messages, handed to the link (held weakly: the connection keeps this).
class BestAppCallbacks : public TRKBestAppSuggestionManagerResponseProtocol {
public:
    explicit BestAppCallbacks(std::weak_ptr<BestAppLink> link) : link_(std::move(link)) {}
    void notifyBestAppChanged(std::optional<std::string> uuid, int64_t type, std::optional<plist::Value>,
                              std::optional<std::string> bundleIdentifier, std::optional<std::string> activityType,
                              std::optional<std::string> dynamicIdentifier, std::optional<double> when, double,
                              std::optional<std::string> deviceName, std::optional<std::string> deviceIdentifier,
                              std::optional<std::string> deviceType) override {
        auto link = link_.lock();
        if (!link) return;
        // Without an activity type there is nothing to offer (the store is empty).
        if (!activityType || activityType->empty()) {
            KESTROS_LOG(log::kDebug, "activity: the daemon has no best app to suggest");
            link->changed(std::nullopt);
            return;
        }
        BestAppSuggestion s{*activityType, std::move(dynamicIdentifier)};
        s.uuid = std::move(uuid);
        s.type = type;
        s.bundleIdentifier = std::move(bundleIdentifier);
        s.deviceName = std::move(deviceName);
        s.deviceIdentifier = std::move(deviceIdentifier);
        s.deviceType = std::move(deviceType);
        s.when = when;
        link->changed(std::move(s));
    }

private:
    std::weak_ptr<BestAppLink> link_;
};

void introduce(const qpc::ObjectConnection::Ptr& c) {
    auto proxy = c->remoteObjectProxyWithErrorHandler<TRKBestAppSuggestionManagerProtocol>([](const Error&) {});
    proxy.call<&TRKBestAppSuggestionManagerProtocol::doConnected>();
    proxy.call<&TRKBestAppSuggestionManagerProtocol::doRegisterForBestAppChangeNotification>();
}

}  // namespace

std::shared_ptr<BestAppLink> BestAppLink::start(std::weak_ptr<BestAppSuggestionManager> manager) {
    auto link = std::make_shared<BestAppLink>();
    link->manager_ = std::move(manager);
    auto c = qpc::ObjectConnection::toService(kBestAppSuggestionServiceName);
    if (!c) return link;
    c->setRemoteObjectInterface(bestAppSuggestionManagerInterface());
    c->setExportedInterface(bestAppSuggestionManagerResponseInterface());
    c->setExportedObject<TRKBestAppSuggestionManagerResponseProtocol>(std::make_shared<BestAppCallbacks>(link));
    // Nobody serves the name (yet): the manager connects again when the daemon announces itself.
    c->setInvalidationHandler([] { ActivityService::shared().link_->watchForDaemon(); });
    // The daemon went away and forgot the registration: the next send reaches the daemon that
    // replaces it, so register there again.
    std::weak_ptr<qpc::ObjectConnection> weakConnection = c;
    c->setInterruptionHandler([weakConnection] {
        if (auto connection = weakConnection.lock()) {
            KESTROS_LOG(log::kInfo, "activity: the hand-over daemon went away; registering for best-app changes again");
            introduce(connection);
        }
    });
    c->resume();
    introduce(c);
    std::lock_guard lock(link->m_);
    link->connection_ = std::move(c);
    return link;
}

void BestAppLink::stop() {
    qpc::ObjectConnection::Ptr c;
    {
        std::lock_guard lock(m_);
        c = std::move(connection_);
        connection_.reset();
    }
    if (!c) return;
    c->remoteObjectProxyWithErrorHandler<TRKBestAppSuggestionManagerProtocol>([](const Error&) {})
        .call<&TRKBestAppSuggestionManagerProtocol::doUnregisterForBestAppChangeNotification>();
    // Ended here: nothing to wait for.
    c->setInvalidationHandler({});
    c->invalidate();
}

void BestAppLink::changed(std::optional<BestAppSuggestion> suggestion) {
    std::weak_ptr<BestAppSuggestionManager> manager;
    {
        std::lock_guard lock(m_);
        manager = manager_;
    }
    ActivityService::shared().deliver(manager, std::move(suggestion));
}

}  // namespace kestros::activity::detail
