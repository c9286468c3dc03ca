#include "Whirlex/Backlight/WLXUnblankingSynchronizationService.h"

#include <fmt/format.h>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "kestros/base/Assert.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

#if WHIRLEX_HAS_SHELL_LAYER
#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#endif

namespace whirlex {

using namespace kestros;

namespace {

constexpr uint64_t kCategory = wlx::WLXLogCategory::kBacklight;

using FrontQuery = std::function<std::optional<WLXUnblankingSynchronizationService::FrontApplication>()>;
struct QuerySlot {
    std::mutex m;
    FrontQuery query;
};
QuerySlot& querySlot() {
    static auto* s = [] {
        auto* created = new QuerySlot;
        registerSingletonReset([created] {
            std::lock_guard l(created->m);
            created->query = nullptr;
        });
        return created;
    }();
    return *s;
}

std::optional<WLXUnblankingSynchronizationService::FrontApplication> frontApplication() {
    FrontQuery query;
    {
        std::lock_guard l(querySlot().m);
        query = querySlot().query;
    }
    if (query) return query();
#if WHIRLEX_HAS_SHELL_LAYER
    auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists();
    auto app = workspace ? workspace->topActiveOrActivatingApplication() : nullptr;
    if (app) return WLXUnblankingSynchronizationService::FrontApplication{app->displayIdentifier(), std::max(0, app->pid())};
#endif
    return std::nullopt;
}

bool screenBlanked() {
    if (auto provider = wlx::WLXPIBacklight::provider()) return provider->backlightIsScreenBlanked();
    auto backlight = HDRSHLBacklight::activeInstance();
    return backlight && backlight->screenBlanked();
}

qpc::Proxy<wlx::WLXUnblankingSynchronizationClientInterface> clientOf(const std::shared_ptr<qpc::ObjectConnection>& c) {
    return c->remoteObjectProxy<wlx::WLXUnblankingSynchronizationClientInterface>();
}

}  // namespace

// ---- connection record --------------------------------------------------------------------------

WLXUnblankingSynchronizationConnection::WLXUnblankingSynchronizationConnection(
    int32_t pid, std::weak_ptr<WLXUnblankingSynchronizationService> service)
    : pid_(pid), service_(std::move(service)) {}

WLXUnblankingSynchronizationConnection::~WLXUnblankingSynchronizationConnection() {
    if (connection_) connection_->invalidate();
}

void WLXUnblankingSynchronizationConnection::enableUnblankingSynchronization(bool enabled) {
    if (auto s = service_.lock()) s->enableUnblankingSynchronizationForConnection(enabled, *this);
}

void WLXUnblankingSynchronizationConnection::readyForUnblank(uint32_t unblankingID) {
    if (auto s = service_.lock()) s->readyForUnblankForConnection(unblankingID, *this);
}

// ---- service ------------------------------------------------------------------------------------

void WLXUnblankingSynchronizationService::setFrontApplicationQuery(std::function<std::optional<FrontApplication>()> query) {
    std::lock_guard l(querySlot().m);
    querySlot().query = std::move(query);
}

void WLXUnblankingSynchronizationService::didCreate() {
    listener_ = qpc::ObjectListener::forService(wlx::WLXUnblankingSynchronizationServiceName);
    if (listener_) {
        listener_->setDelegate(std::static_pointer_cast<qpc::ListenerDelegate>(shared_from_this()));
        listener_->resume();
    } else {
        KESTROS_LOG(log::kErr, "cannot serve {}", wlx::WLXUnblankingSynchronizationServiceName);
    }
    std::weak_ptr<WLXUnblankingSynchronizationService> weak = weak_from_this();
    auto& center = notify::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(wlx::WLXPIBacklightWillTurnOn, nullptr, [weak](const notify::Notification&) {
        if (auto self = weak.lock()) self->noteBacklightWillBeOn();
    }));
    for (const char* name : {"kHDRSHLWorkspaceApplicationActivatedNotification", "kHDRSHLWorkspaceApplicationSuspendedNotification",
                             "kHDRSHLWorkspaceApplicationExitedNotification"})
        observers_.push_back(center.addObserver(name, nullptr, [weak](const notify::Notification&) {
            if (auto self = weak.lock()) self->handleAppLifeCycleEvent();
        }));
}

WLXUnblankingSynchronizationService::~WLXUnblankingSynchronizationService() {
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (listener_) listener_->invalidate();
}

bool WLXUnblankingSynchronizationService::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) {
    std::unique_lock l(lock_);
    const int32_t pid = c->processIdentifier();
    auto it = connectionsByPid_.find(pid);
    if (it != connectionsByPid_.end() && it->second->connection()) {
        KESTROS_LOG(log::kNotice, "ERROR: only one WLXUnblankingSynchronizationConnection per process [{}] allowed, rejecting {}",
                    pid, static_cast<const void*>(c.get()));
        return false;
    }
    std::shared_ptr<WLXUnblankingSynchronizationConnection> record;
    if (it != connectionsByPid_.end()) record = it->second;
    else record = connectionsByPid_[pid] = std::make_shared<WLXUnblankingSynchronizationConnection>(pid, weak_from_this());
    record->setConnection(c);
    c->setExportedInterface(wlx::WLXUnblankingSynchronizationServerInterfaceDescription());
    c->setExportedObject<wlx::WLXUnblankingSynchronizationServerInterface>(record);
    c->setRemoteObjectInterface(wlx::WLXUnblankingSynchronizationClientInterfaceDescription());
    std::weak_ptr<WLXUnblankingSynchronizationService> weak = weak_from_this();
    std::weak_ptr<qpc::ObjectConnection> weakConnection = c;
    c->setInvalidationHandler([weak, weakConnection] {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (self && connection) self->removeConnection(connection);
    });
    l.unlock();
    c->resume();
    return true;
}

void WLXUnblankingSynchronizationService::enableUnblankingSynchronizationForConnection(
    bool enabled, WLXUnblankingSynchronizationConnection& record) {
    std::lock_guard l(lock_);
    if (enabled) enabledUnblankingPids_.insert(record.pid());
    else enabledUnblankingPids_.erase(record.pid());
    WLXLOG(kCategory, 5, "{}{}, pid:{}", "enableUnblankingSynchronization:", enabled ? "YES" : "NO", record.pid());
}

void WLXUnblankingSynchronizationService::readyForUnblankForConnection(uint32_t,
                                                                        WLXUnblankingSynchronizationConnection& record) {
    std::lock_guard l(lock_);
    if (record.pid() == blankingAssertionPid_ && blankingAssertionPid_ != 0) {
        releaseBlankingAssertion();
        return;
    }
    WLXLOG(kCategory, 5, "ignoring readyForUnblank, wrong pid:{} != {}", record.pid(), blankingAssertionPid_);
}

void WLXUnblankingSynchronizationService::noteBacklightWillBeOn() {
    if (screenBlanked()) prepareToUnblank();
}

std::shared_ptr<qpc::ObjectConnection> WLXUnblankingSynchronizationService::enabledConnectionOf(int32_t pid) const {
    if (pid == 0 || !enabledUnblankingPids_.count(pid)) return nullptr;
    auto it = connectionsByPid_.find(pid);
    return it == connectionsByPid_.end() ? nullptr : it->second->connection();
}

void WLXUnblankingSynchronizationService::prepareToUnblank() {
    std::lock_guard l(lock_);
    const int32_t holder = blankingAssertionPid_;
    auto app = frontApplication();
    const int32_t pid = app ? app->pid : 0;
    auto connection = enabledConnectionOf(pid);
    if (holder != 0 && holder != pid) {
        notifyOfBlankingTimeout(holder);
        if (connection) {
            ++unblankingID_;
            takeUnblankingAssertionAndSendPrepareToUnblankToConnection(connection, pid, app->displayIdentifier);
        } else {
            releaseBlankingAssertion();
        }
        return;
    }
    if (connection) {
        ++unblankingID_;
        takeUnblankingAssertionAndSendPrepareToUnblankToConnection(connection, pid, app->displayIdentifier);
    }
}

void WLXUnblankingSynchronizationService::takeUnblankingAssertionAndSendPrepareToUnblankToConnection(
    const std::shared_ptr<qpc::ObjectConnection>& connection, int32_t pid, const std::string& application) {
    takeUnblankingAssertionForPid(pid);
    clientOf(connection).call<&wlx::WLXUnblankingSynchronizationClientInterface::prepareForUnblank>(unblankingID_);
    WLXLOG(kCategory, 5, "unblanking assertion for {} pid:{}", application, pid);
}

void WLXUnblankingSynchronizationService::takeUnblankingAssertionForPid(int32_t pid) {
    blankingAssertionPid_ = pid;
    std::weak_ptr<WLXUnblankingSynchronizationService> weak = weak_from_this();
    auto take = [weak] {
        // The time-out goes to whoever holds it when it fires: the holder may have changed while the
        // controller kept the first take's callback.
        HDRSHLBacklight::sharedInstance()->takeBlankingAssertionReason(kBlankingReason, false, kBlankingSeconds, [weak] {
            if (auto self = weak.lock()) self->blankingAssertionTimedOut();
        });
    };
    // The backlight's will-turn-on notice arrives on the main queue: the display stays blanked
    // from this very turn-on.
    if (dispatch::mainqueue::isMainThread()) take();
    else dispatch::Queue::main()->async(take);
}

void WLXUnblankingSynchronizationService::releaseBlankingAssertion() {
    dispatch::Queue::main()->async([] { HDRSHLBacklight::sharedInstance()->releaseAssertionReason(kBlankingReason); });
    WLXLOG(kCategory, 5, "released unblanking assertion pid:{} \n{}", blankingAssertionPid_, connectionsDescription());
    blankingAssertionPid_ = 0;
}

void WLXUnblankingSynchronizationService::blankingAssertionTimedOut() {
    std::lock_guard l(lock_);
    const int32_t pid = blankingAssertionPid_;
    if (pid != 0) notifyOfBlankingTimeout(pid);
    blankingAssertionPid_ = 0;
    WLXLOG(kCategory, 5, "unblanking assertion timed out for pid:{} \n{}", pid, connectionsDescription());
}

void WLXUnblankingSynchronizationService::notifyOfBlankingTimeout(int32_t pid) {
    auto it = connectionsByPid_.find(pid);
    if (it == connectionsByPid_.end() || !it->second->connection()) return;
    clientOf(it->second->connection()).call<&wlx::WLXUnblankingSynchronizationClientInterface::unblankTimedOut>(unblankingID_);
}

void WLXUnblankingSynchronizationService::handleAppLifeCycleEvent() {
    std::lock_guard l(lock_);
    const int32_t holder = blankingAssertionPid_;
    if (holder == 0) return;
    auto app = frontApplication();
    const int32_t pid = app ? app->pid : 0;
    if (pid == holder) return;
    notifyOfBlankingTimeout(holder);
    if (auto connection = enabledConnectionOf(pid)) takeUnblankingAssertionAndSendPrepareToUnblankToConnection(connection, pid, app->displayIdentifier);
    else releaseBlankingAssertion();
}

void WLXUnblankingSynchronizationService::removeConnection(const std::shared_ptr<qpc::ObjectConnection>& c) {
    std::lock_guard l(lock_);
    const int32_t pid = c->processIdentifier();
    auto it = connectionsByPid_.find(pid);
    if (it == connectionsByPid_.end() || it->second->connection() != c) return;
    if (pid == blankingAssertionPid_) releaseBlankingAssertion();
    it->second->setConnection(nullptr);
    connectionsByPid_.erase(it);
    enabledUnblankingPids_.erase(pid);
}

std::string WLXUnblankingSynchronizationService::connectionsDescription() const {
    std::string out = "{";
    for (auto& [pid, record] : connectionsByPid_) out += fmt::format(" {} = {};", pid, static_cast<const void*>(record.get()));
    return out + " }";
}

uint32_t WLXUnblankingSynchronizationService::unblankingID() const {
    std::lock_guard l(lock_);
    return unblankingID_;
}

int32_t WLXUnblankingSynchronizationService::blankingAssertionPid() const {
    std::lock_guard l(lock_);
    return blankingAssertionPid_;
}

bool WLXUnblankingSynchronizationService::isEnabled(int32_t pid) const {
    std::lock_guard l(lock_);
    return enabledUnblankingPids_.count(pid) != 0;
}

}  // namespace whirlex
