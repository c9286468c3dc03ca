#include "Whirlex/Notifications/WLXNotificationCenterServiceServer.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/UI/Hexton/Models/WLXShellResources.h"
#include "Whirlex/UITriggers/WLXUIUITriggerController.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/WLXPITimer.h"

namespace whirlex {

using namespace kestros;

namespace {

// A number whose truth value is true; a string, even "true", grants nothing.
bool entitled(const qpc::ObjectPtr& v) {
    if (!v) return false;
    switch (v->type()) {
        case qpc::Type::Bool: return v->boolValue();
        case qpc::Type::Int64: return v->int64Value() != 0;
        case qpc::Type::UInt64: return v->uint64Value() != 0;
        case qpc::Type::Double: return v->doubleValue() != 0;
        default: return false;
    }
}

std::optional<plist::Value> readList(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    auto v = plist::readFile(path);
    if (!v) {
        KESTROS_LOG(log::kNotice, "WLXNotificationCenterServiceServer: unreadable demo list {}: {}", path.string(),
                    v.error().localizedDescription());
        return std::nullopt;
    }
    return *v;
}

}  // namespace

void WLXNotificationCenterServiceServer::didCreate() {
    std::weak_ptr<WLXNotificationCenterServiceServer> weak = shared_from_this();
    addedObserver_ = notify::NotificationCenter::defaultCenter().addWeakObserver<WLXNotificationCenterServiceServer>(
        weak, kWLXNotificationCenterViewControllerAddedNotification, nullptr,
        [](WLXNotificationCenterServiceServer& self, const notify::Notification&) { self.handleNotificationPosted(); });
    listener_ = qpc::ObjectListener::forService(kWLXSNotificationCenterServiceName);
    if (!listener_) {
        KESTROS_LOG(log::kErr, "WLXNotificationCenterServiceServer: cannot serve {}", kWLXSNotificationCenterServiceName);
        return;
    }
    listener_->setDelegate(std::weak_ptr<qpc::ListenerDelegate>(shared_from_this()));
    listener_->resume();
}

WLXNotificationCenterServiceServer::~WLXNotificationCenterServiceServer() {
    notify::NotificationCenter::defaultCenter().removeObserver(addedObserver_);
    if (resetTimer_) resetTimer_->invalidate();
    if (listener_) listener_->invalidate();
    std::vector<qpc::ObjectConnection::Ptr> connections;
    {
        std::lock_guard lock(connectionsMutex_);
        connections.swap(clientConnections_);
    }
    for (auto& c : connections) c->invalidate();
}

bool WLXNotificationCenterServiceServer::shouldAcceptNewConnection(qpc::ObjectListener&,
                                                                   const qpc::ObjectConnection::Ptr& connection) {
    if (!entitled(connection->valueForEntitlement(kWLXSNotificationCenterServiceName))) {
        // Every refusal names its reason.
        KESTROS_LOG(log::kNotice, "WLXNotificationCenterServiceServer: refused pid {}: it lacks the {} entitlement",
                    connection->processIdentifier(), kWLXSNotificationCenterServiceName);
        return false;
    }
    connection->setExportedInterface(WLXSNotificationCenterServiceInterface());
    connection->setExportedObject<WLXSNotificationCenterServiceServerExportedInterface>(shared_from_this());
    std::weak_ptr<WLXNotificationCenterServiceServer> weakSelf = shared_from_this();
    std::weak_ptr<qpc::ObjectConnection> weakConnection = connection;
    auto remove = [weakSelf, weakConnection] {
        auto self = weakSelf.lock();
        auto c = weakConnection.lock();
        if (self && c) self->removeClientConnection(c.get());
    };
    connection->setInvalidationHandler(remove);
    connection->setInterruptionHandler(remove);
    {
        std::lock_guard lock(connectionsMutex_);
        clientConnections_.push_back(connection);
    }
    connection->resume();
    return true;
}

void WLXNotificationCenterServiceServer::removeClientConnection(const qpc::ObjectConnection* connection) {
    std::lock_guard lock(connectionsMutex_);
    std::erase_if(clientConnections_, [&](auto& c) { return c.get() == connection; });
}

size_t WLXNotificationCenterServiceServer::clientConnectionCount() const {
    std::lock_guard lock(connectionsMutex_);
    return clientConnections_.size();
}

const std::vector<plist::Value>& WLXNotificationCenterServiceServer::settings() {
    if (!settings_) settings_ = loadDemoList();
    return *settings_;
}

std::vector<plist::Value> WLXNotificationCenterServiceServer::loadDemoList() {
    auto list = readList(root::path(kWLXNotificationCenterQ7NotificationsPath));
    if (!list)
        if (auto resource = WLXShellResourcePath(kWLXNotificationCenterQ7NotificationsResource, "plist"))
            list = readList(*resource);
    std::vector<plist::Value> entries;
    if (list && !list->isArray()) {
        KESTROS_LOG(log::kNotice, "WLXNotificationCenterServiceServer: the demo list is no array");
    } else if (list) {
        // Only {"name": trigger, "dictionary": parameters} entries can be replayed; the rest would
        // never add a row.
        for (auto& entry : list->elements()) {
            auto name = entry.isDictionary() ? entry.getString("name") : std::nullopt;
            const plist::Value* parameters = entry.isDictionary() ? entry.get("dictionary") : nullptr;
            if (!name || name->empty() || (parameters && !parameters->isDictionary())) {
                KESTROS_LOG(log::kNotice, "WLXNotificationCenterServiceServer: demo list entry skipped");
                continue;
            }
            entries.push_back(entry);
        }
    }
    return entries;
}

void WLXNotificationCenterServiceServer::restoreToDefaultQ7StateWithCompletion(std::function<void()> completion) {
    auto main = dispatch::Queue::main();
    if (main->isCurrent()) return restoreOnMainQueue(std::move(completion));
    std::weak_ptr<WLXNotificationCenterServiceServer> weak = shared_from_this();
    main->async([weak, completion = std::move(completion)]() mutable {
        if (auto self = weak.lock()) self->restoreOnMainQueue(std::move(completion));
    });
}

void WLXNotificationCenterServiceServer::restoreOnMainQueue(std::function<void()> completion) {
    auto manager = WLXBulletinManager::sharedInstance();
    // Bulletins added from here on are listed as missed, not alerted.
    manager->setAlertsEnabled(false);
    if (auto old = std::exchange(resetTimer_, nullptr)) old->invalidate();
    resetTimer_ = std::make_shared<wlx::WLXPITimer>();
    std::weak_ptr<WLXNotificationCenterServiceServer> weak = shared_from_this();
    resetTimer_->schedule(kWLXNotificationCenterRestoreSafetySeconds, false, [weak](wlx::WLXPITimer& t) {
        auto self = weak.lock();
        if (self && self->resetTimer_.get() == &t) self->reset();
    });
    manager->resetWithCompletion([weak, completion = std::move(completion)]() mutable {
        // The list settles before the triggers fill it again.
        dispatch::Queue::main()->after(
            std::chrono::milliseconds(int64_t(kWLXNotificationCenterRestoreSettleSeconds * 1000)),
            [weak, completion = std::move(completion)]() mutable {
                if (auto self = weak.lock()) self->fillList(std::move(completion));
            });
    });
}

void WLXNotificationCenterServiceServer::fillList(std::function<void()> completion) {
    const auto& entries = settings();
    pendingNotificationCount_ = entries.size();
    KESTROS_LOG(log::kNotice, "WLXNotificationCenterServiceServer restores the demo notification list ({} UI triggers)",
                entries.size());
    // What is still out; a trigger that never answers holds the completion back for good.
    struct Outstanding {
        std::mutex m;
        size_t count = 0;
        std::function<void()> completion;
    };
    auto outstanding = std::make_shared<Outstanding>();
    outstanding->count = entries.size();
    outstanding->completion = std::move(completion);
    auto finish = [](const std::shared_ptr<Outstanding>& o) {
        dispatch::Queue::main()->async([o] {
            if (o->completion) o->completion();
        });
    };
    if (entries.empty()) finish(outstanding);
    auto controller = WLXUIUITriggerController::sharedInstance();
    for (auto& entry : entries) {
        std::optional<plist::Value> parameters;
        if (const plist::Value* d = entry.get("dictionary")) parameters = *d;
        const std::string name = entry.getString("name").value_or("");
        // A provider that answers twice counts once.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        controller->requestUITrigger(name, parameters, kWLXNotificationCenterRestoreTriggerReason,
                                     [outstanding, finish, name, answered](const WLXUITriggerResult& r) {
                                         if (answered->exchange(true)) return;
                                         if (!r.success)
                                             KESTROS_LOG(log::kNotice,
                                                         "WLXNotificationCenterServiceServer: UI trigger {} failed: {}",
                                                         name, r.error.value_or(""));
                                         bool last;
                                         {
                                             std::lock_guard lock(outstanding->m);
                                             last = --outstanding->count == 0;
                                         }
                                         if (last) finish(outstanding);
                                     });
    }
}

void WLXNotificationCenterServiceServer::handleNotificationPosted() {
    if (pendingNotificationCount_ == 0) return;
    if (--pendingNotificationCount_ != 0) return;
    WLXBulletinManager::sharedInstance()->setAlertsEnabled(true);
    if (auto t = std::exchange(resetTimer_, nullptr)) t->invalidate();
}

void WLXNotificationCenterServiceServer::reset() {
    pendingNotificationCount_ = 0;
    WLXBulletinManager::sharedInstance()->setAlertsEnabled(true);
    resetTimer_ = nullptr;
}

}  // namespace whirlex
